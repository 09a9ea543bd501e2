// Where the bridge finds the now-playing library on each platform. On Linux the bare file name
// means the directory of the bridge library itself, so the now-playing library is found beside it
// whatever directory the two are installed in.
#pragma once

namespace bridge {

#if defined(__APPLE__)
inline constexpr const char kMediaRemoteLibrary[] =
    "/System/Library/PrivateFrameworks/MediaRemote.framework/MediaRemote";
#else
inline constexpr const char kMediaRemoteLibrary[] = "libmediaremote.so";
#endif

}  // namespace bridge
