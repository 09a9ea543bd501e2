// reference: the yardstick for the daemon's start-up and memory figures. It links what the
// daemon cannot do without (Asio and libcrypto), hashes a file with SHA-256 and, given --stay,
// stays idle on an Asio timer until standard input ends, so that its memory can be read.
//
//   reference FILE [--stay]
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <asio/io_context.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

int run(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
  std::array<unsigned char, 65536> buffer;
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  close(fd);
  std::printf("%02x%02x\n", digest[0], digest[1]);
  std::fflush(stdout);
  if (argc < 3 || std::strcmp(argv[2], "--stay") != 0) return 0;

  asio::io_context io;
  asio::posix::stream_descriptor input(io, dup(STDIN_FILENO));
  input.async_wait(asio::posix::stream_descriptor::wait_read, [](const std::error_code&) {});
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "reference: %s\n", error.what());
    return 1;
  }
}
