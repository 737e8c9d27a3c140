/*
 * Keeps a per-thread stack of cancel flags, of which the innermost is consulted. Scopes hold
 * references, so each flag must outlive its scope.
 */
#include "fetch/transfer_cancel.h"

namespace vantorix::fetch {

namespace {

thread_local CancelScope* current_scope = nullptr;

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>& flag) : flag_(flag), previous_(current_scope) {
    current_scope = this;
}

CancelScope::~CancelScope() {
    current_scope = previous_;
}

bool CancelScope::active() {
    return current_scope != nullptr;
}

bool CancelScope::cancelled() {
    return current_scope && current_scope->flag_.load();
}

}  // namespace vantorix::fetch
