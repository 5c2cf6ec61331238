// The stage of the X11 paste benchmarks: a virtual X display of their own (Xvfb), the Qt target
// window on it, and Qt and the X11 backend of this process on that display, for the whole run.
#pragma once

#include <QGuiApplication>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "uChildProcess.h"
#include "x11/uX11PlatformInput.h"

namespace qv::bench {

struct TX11TargetStage {
    qv::test::TXvfb FXvfb;
    qv::test::TChildProcess FTarget;
    std::unique_ptr<QGuiApplication> FApp;
    std::unique_ptr<qv::TX11PlatformInput> FInput;
    std::string FError;
    int FArgc = 1;
    char FArg0[16] = {};
    char* FArgv[2] = {FArg0, nullptr};

    // `program` names the process to Qt (at most 15 bytes).
    explicit TX11TargetStage(const char* program) { std::strncpy(FArg0, program, sizeof(FArg0) - 1); }
    TX11TargetStage(const TX11TargetStage&) = delete;
    TX11TargetStage& operator=(const TX11TargetStage&) = delete;

    bool Start() {
        if (!FXvfb.Start({}, FError)) {
            return false;
        }
        if (!FTarget.Start({QV_PASTE_TARGET, "--clear-on-submit"},
                           {"DISPLAY=" + FXvfb.Display(), "QT_QPA_PLATFORM=xcb"}, FError) ||
            !FTarget.ReadLineStartingWith("READY", std::chrono::seconds(60))) {
            FError = "the target window did not start";
            return false;
        }
        setenv("DISPLAY", FXvfb.Display().c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("XDG_SESSION_TYPE");
        FApp = std::make_unique<QGuiApplication>(FArgc, FArgv);
        FInput = std::make_unique<qv::TX11PlatformInput>();
        return true;
    }
    ~TX11TargetStage() {
        FInput.reset();
        FApp.reset();
        FTarget.Stop();
        FXvfb.Stop();
    }
};

} // namespace qv::bench
