#pragma once
// Moving an encrypted file between its live form and the raw form written beside saved files (".$efs").
// Both directions need the operating system's raw-encryption service, which Linux does not have: they
// write nothing, log why and answer 0.

#include <cstdint>
#include <string>

// The suffix of the raw form of an encrypted file.
inline constexpr const char* EfsRawSuffix = ".$efs";

// Answers the number of bytes written to rawPath; 0 when nothing was exported.
int64_t ExportEFSToRaw(const std::string& path, const std::string& rawPath);
// Answers the number of bytes restored into path; 0 when nothing was imported.
int64_t ImportRawToEFS(const std::string& rawPath, const std::string& path);
