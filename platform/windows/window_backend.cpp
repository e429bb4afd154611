/*
 * Keeps the process's single display backend in an atomic pointer that any thread may set or read
 * without a lock.
 */
#include "platform/windows/window_backend.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<WindowBackend*> g_backend{nullptr};
}  // namespace

void SetWindowBackend(WindowBackend* backend) { g_backend.store(backend); }
WindowBackend* CurrentWindowBackend() { return g_backend.load(); }

}  // namespace platform
