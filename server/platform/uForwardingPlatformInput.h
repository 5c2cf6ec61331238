#pragma once

#include <functional>
#include <string>
#include <utility>

#include "uPlatformInput.h"

namespace qv {

// A backend made of another: every call goes to Inner() unless the composing backend overrides
// it. Written once so that a call added to TPlatformInput reaches the inner backend of every
// composition instead of falling silently to the default of the interface. The composing backend
// owns the inner one (it alone knows the order its members must go in).
class TForwardingPlatformInput : public TPlatformInput {
public:
    bool SetClipboardText(const std::string& text, std::string& error) override {
        return Inner().SetClipboardText(text, error);
    }
    bool PasteAndSubmit(const std::string& submitAction, std::string& error) override {
        return Inner().PasteAndSubmit(submitAction, error);
    }
    bool SetClipboardTextMarked(const std::string& text, const TClipboardMarks& marks,
                                std::string& error) override {
        return Inner().SetClipboardTextMarked(text, marks, error);
    }
    bool PasteWithShortcut(TPasteShortcut shortcut, const std::string& submitAction,
                           std::string& error) override {
        return Inner().PasteWithShortcut(shortcut, submitAction, error);
    }
    bool TypeAndSubmit(const std::string& text, const std::string& submitAction,
                       std::string& error) override {
        return Inner().TypeAndSubmit(text, submitAction, error);
    }
    std::string FocusedApplicationId() override { return Inner().FocusedApplicationId(); }
    bool ReadClipboard(TClipboardContents& contents, std::string& error) override {
        return Inner().ReadClipboard(contents, error);
    }
    TClipboardRestore RestoreClipboard(const TClipboardContents& contents, std::string& error) override {
        return Inner().RestoreClipboard(contents, error);
    }
    bool CheckAccessibilityPermission(bool prompt, std::string& hint) override {
        return Inner().CheckAccessibilityPermission(prompt, hint);
    }
    std::string PlatformInputHint() override { return Inner().PlatformInputHint(); }
    TPasteOutcome LastPasteOutcome() const override { return Inner().LastPasteOutcome(); }
    std::string RouteLogLine() override { return Inner().RouteLogLine(); }
    void SetPermissionChangedHandler(std::function<void()> handler) override {
        Inner().SetPermissionChangedHandler(std::move(handler));
    }

protected:
    virtual TPlatformInput& Inner() = 0;
    virtual const TPlatformInput& Inner() const = 0;
};

} // namespace qv
