// A re-entry guard of the window: a Boolean set while a step of the window runs and cleared again
// when it ends, also when an exception passes.
#pragma once

namespace qv {

class TScopedFlag {
public:
    explicit TScopedFlag(bool& flag) : FFlag(flag) { FFlag = true; }
    ~TScopedFlag() { FFlag = false; }
    TScopedFlag(const TScopedFlag&) = delete;
    TScopedFlag& operator=(const TScopedFlag&) = delete;

private:
    bool& FFlag;
};

} // namespace qv
