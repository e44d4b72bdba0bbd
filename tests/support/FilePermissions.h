#pragma once

// While an object of this class lives, file permission bits hold for this
// thread also when the tests run as root (as in CI): the capabilities that
// let root pass over them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) are taken
// out of the thread's effective set, and put back at the end. For an
// ordinary user it changes nothing.
class TPermissionBitsHold {
public:
    TPermissionBitsHold();
    ~TPermissionBitsHold();
    TPermissionBitsHold(const TPermissionBitsHold&) = delete;
    TPermissionBitsHold& operator=(const TPermissionBitsHold&) = delete;

    // Whether permission bits now hold (false where the capabilities could
    // not be dropped).
    bool Holds() const { return holds_; }

private:
    bool dropped_ = false;
    bool holds_ = false;
    unsigned saved_[2] = {0, 0};
};
