// The device and inode by which the kernel names a mapping of a file: what /proc/PID/maps shows.
//
// For most files that is the file's own status (fstat). On a stacking file system (overlayfs)
// it is not: a mapping is made of the layer's real file underneath, and the kernel names it by
// that file or by the overlay's own device (which one depends on the kernel), while stat of the
// overlay path reports a device of the overlay's choosing per layer. Comparing a peer's mapping
// with the status of the file we find at its path then fails for every file of an overlay root
// (containers, throwaway roots). Mapping the very file we opened and asking the kernel how it
// names that mapping gives the identity to compare with, and it is still the identity of our
// file: another file mounted over that path in someone else's mount namespace (by a bind mount
// or an overlay of its own) maps as itself and still differs. Stateless; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>

namespace security {

struct FileIdentity {
  unsigned devMajor = 0;
  unsigned devMinor = 0;
  std::uint64_t inode = 0;
};

// How the kernel names a read-only private mapping of the file open (readable) as `fd`: one
// page of it mapped in this process for the time of the question, through the PROCMAP_QUERY
// ioctl on /proc/self/maps, or the text of /proc/self/maps where the kernel lacks it. Nothing
// when the file cannot be mapped (then no process can run code from it either) or the kernel
// does not say.
std::optional<FileIdentity> mappedIdentity(int fd);

// The identity that the maps text open as `mapsFd` (read from where it stands) shows for the
// mapping covering `address`: how mappedIdentity() asks a kernel without the query.
std::optional<FileIdentity> identityInMapsText(int mapsFd, std::uint64_t address);

}  // namespace security
