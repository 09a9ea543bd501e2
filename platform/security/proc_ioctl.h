// Two queries of a process's memory that the kernel answers on its /proc files (Linux 6.11 and
// 6.7 on): the mappings of a /proc/PID/maps descriptor one at a time, filtered by the kernel
// (PROCMAP_QUERY), and the pages of a /proc/PID/pagemap descriptor that fall in given
// categories (PAGEMAP_SCAN). Defined here from the kernel's ABI because the C library headers
// may be older than the kernel; a kernel without them answers ENOTTY.
#pragma once

#include <linux/ioctl.h>
#include <linux/types.h>

namespace security::proc {

struct MapQuery {
  __u64 size;
  __u64 queryFlags;
  __u64 queryAddress;
  __u64 vmaStart;
  __u64 vmaEnd;
  __u64 vmaFlags;
  __u64 vmaPageSize;
  __u64 vmaOffset;
  __u64 inode;
  __u32 devMajor;
  __u32 devMinor;
  __u32 vmaNameSize;
  __u32 buildIdSize;
  __u64 vmaNameAddress;
  __u64 buildIdAddress;
};
inline constexpr unsigned long kMapQuery = _IOWR('f', 17, MapQuery);
inline constexpr __u64 kVmaWritable = 0x02;
inline constexpr __u64 kVmaExecutable = 0x04;
inline constexpr __u64 kCoveringOrNextVma = 0x10;

struct PageRegion {
  __u64 start;
  __u64 end;
  __u64 categories;
};
struct PageScan {
  __u64 size;
  __u64 flags;
  __u64 start;
  __u64 end;
  __u64 walkEnd;
  __u64 vec;
  __u64 vecLength;
  __u64 maxPages;
  __u64 categoryInverted;
  __u64 categoryMask;
  __u64 categoryAnyOfMask;
  __u64 returnMask;
};
inline constexpr unsigned long kPageScan = _IOWR('f', 16, PageScan);
inline constexpr __u64 kPageIsFile = 1 << 2;
inline constexpr __u64 kPageIsPresent = 1 << 3;
inline constexpr __u64 kPageIsSwapped = 1 << 4;

}  // namespace security::proc
