// Owning C++ handles for the objects of code_signing.h: SecPtr<SecCodeRef> releases its object
// with SecRelease() when it goes out of scope.
#pragma once

#include <memory>
#include <type_traits>

#include "platform/security/code_signing.h"

struct SecReleaser {
  void operator()(const void* object) const { SecRelease(object); }
};

template <typename Ref>
using SecPtr = std::unique_ptr<std::remove_pointer_t<Ref>, SecReleaser>;
