int kv_library_pch_anchor;
