// Preloaded into a program (LD_PRELOAD), makes every allocation fail, from
// the first, as where no memory at all is left.
#include <cerrno>
#include <cstddef>

extern "C" {

void* malloc(std::size_t) noexcept {
  errno = ENOMEM;
  return nullptr;
}

void* calloc(std::size_t, std::size_t) noexcept {
  errno = ENOMEM;
  return nullptr;
}

void* realloc(void*, std::size_t) noexcept {
  errno = ENOMEM;
  return nullptr;
}

void* aligned_alloc(std::size_t, std::size_t) noexcept {
  errno = ENOMEM;
  return nullptr;
}

void* memalign(std::size_t, std::size_t) noexcept {
  errno = ENOMEM;
  return nullptr;
}

int posix_memalign(void**, std::size_t, std::size_t) noexcept { return ENOMEM; }

void free(void*) noexcept {}

}  // extern "C"
