/*
 * Chains a thread's gates through previous_, so they must be destroyed in reverse order of their
 * making.
 */
#include "fetch/body_gate.h"

namespace vantorix::fetch {

namespace {

thread_local BodyGate* current_gate = nullptr;

}  // namespace

BodyGate::BodyGate(std::function<bool(std::size_t)> admit)
    : admit_(std::move(admit)), previous_(current_gate) {
    current_gate = this;
}

BodyGate::~BodyGate() {
    current_gate = previous_;
}

const std::function<bool(std::size_t)>* BodyGate::current() {
    // A gate holding an empty function counts as none.
    return current_gate && current_gate->admit_ ? &current_gate->admit_ : nullptr;
}

}  // namespace vantorix::fetch
