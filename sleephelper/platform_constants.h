// The daemon's constants that differ between the platforms it is built for.
#pragma once

namespace sleephelper {

#if defined(__APPLE__)
inline constexpr const char* kPmsetPath = "/usr/bin/pmset";
#else
// The build's own pmset tool, whose absolute path the build passes in.
inline constexpr const char* kPmsetPath = VT_PMSET_PATH;
#endif

}  // namespace sleephelper
