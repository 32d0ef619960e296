// Defines one zero-initialized global int, giving this translation unit a symbol.
int kv_test_pch_anchor;
