// The system's own words for the errors that tests expect in messages: they differ between
// POSIX (strerror) and Windows (the system's message for the Win32 error code).
#pragma once

#include <string>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace sdf::test_support {

// A file that is not there.
inline std::string NoSuchFileText() {
#ifdef _WIN32
  return std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()).message();
#else
  return std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
}

// A directory on the way to a file that is not there.
inline std::string NoSuchPathText() {
#ifdef _WIN32
  return std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()).message();
#else
  return NoSuchFileText();
#endif
}

}  // namespace sdf::test_support
