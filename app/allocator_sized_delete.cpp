// The program's sized deletes free by the block's own size, not the size the
// caller names. The embedded browser's engine deletes some objects with a
// smaller size than they were made with (an 88-byte object as 24 bytes when a
// page goes). jemalloc files a sized free under the size it is told, so such a
// block went back into a smaller size class and a live block of its real
// class was later handed out a second time: the heap was damaged once a
// project window with its browser had closed. An unsized free looks the size
// up, so the browser's mistake costs nothing.
#include <cstdlib>
#include <new>

void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }
void operator delete[](void* Block, std::size_t) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t, std::align_val_t) noexcept { std::free(Block); }
void operator delete[](void* Block, std::size_t, std::align_val_t) noexcept { std::free(Block); }
