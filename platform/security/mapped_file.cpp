// How the kernel names a mapping of a file. See mapped_file.h. Stateless; safe on any thread.
#include "platform/security/mapped_file.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/posix/file_io.h"
#include "platform/posix/unique_fd.h"
#include "platform/security/proc_ioctl.h"
#include "platform/security/running_code.h"

namespace security {
namespace {

// One page of a file mapped read-only and private, unmapped when done. The page is never
// touched: mapping past the end of a file is allowed, only reading there faults.
class MappedPage {
 public:
  explicit MappedPage(int fd)
      : size_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))),
        address_(::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0)) {}
  MappedPage(const MappedPage&) = delete;
  MappedPage& operator=(const MappedPage&) = delete;
  ~MappedPage() {
    if (address_ != MAP_FAILED) ::munmap(address_, size_);
  }
  bool mapped() const { return address_ != MAP_FAILED; }
  std::uint64_t address() const { return reinterpret_cast<std::uintptr_t>(address_); }

 private:
  std::size_t size_;
  void* address_;
};

}  // namespace

std::optional<FileIdentity> identityInMapsText(int mapsFd, std::uint64_t address) {
  // Our own maps: not a peer's, so read whole.
  std::string text;
  if (!posix::readToEnd(mapsFd, text)) return std::nullopt;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const auto mapping = parseMapsLine(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (mapping && mapping->start <= address && address < mapping->end) {
      return FileIdentity{mapping->devMajor, mapping->devMinor, mapping->inode};
    }
  }
  return std::nullopt;
}

std::optional<FileIdentity> mappedIdentity(int fd) {
  const MappedPage page(fd);
  if (!page.mapped()) return std::nullopt;
  const posix::UniqueFd maps(::open("/proc/self/maps", O_RDONLY | O_CLOEXEC));
  if (!maps) return std::nullopt;
  proc::MapQuery query{};
  query.size = sizeof query;
  query.queryAddress = page.address();
  if (::ioctl(maps.get(), proc::kMapQuery, &query) == 0) {
    if (query.vmaStart > page.address() || page.address() >= query.vmaEnd) return std::nullopt;
    return FileIdentity{query.devMajor, query.devMinor, query.inode};
  }
  if (errno != ENOTTY) return std::nullopt;
  return identityInMapsText(maps.get(), page.address());
}

}  // namespace security
