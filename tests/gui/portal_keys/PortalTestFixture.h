// The fixture of the portal tests: a private session bus (dbus-daemon) with the test's own portal
// (FakePortal.cpp) on it, and the event loop run while the test waits for the portal's lines.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "uChildProcess.h"
#include "uLocalization.h"
#include "uPortalKeySender.h"

namespace qv {

using namespace std::chrono_literals;

inline QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_portal_keys";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until `done` holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class PortalKeySender : public testing::Test {
protected:
    void SetUp() override {
        App();
        SetCurrentLanguage(alEnglish);
        char pattern[] = "/tmp/qv-portal-keys-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        FFolder = pattern;
        FAddress = "unix:path=" + FFolder + "/bus";
        std::string error;
        ASSERT_TRUE(FBus.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=" + FAddress, "--print-address=1"},
                               {}, error))
            << error;
        ASSERT_TRUE(FBus.ReadLine(10s)) << "dbus-daemon did not start";
        static int connections = 0;
        FConnectionName = QStringLiteral("portal-test-%1").arg(++connections);
    }

    void TearDown() override {
        QDBusConnection::disconnectFromBus(FConnectionName);
        FPortal.Stop();
        FBus.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }

    void StartPortal(const std::vector<std::string>& options) {
        std::vector<std::string> argv{QV_FAKE_PORTAL};
        argv.insert(argv.end(), options.begin(), options.end());
        std::string error;
        ASSERT_TRUE(FPortal.Start(argv, {"DBUS_SESSION_BUS_ADDRESS=" + FAddress}, error)) << error;
        ASSERT_EQ(FPortal.ReadLine(10s), "READY");
    }

    QDBusConnection Bus() {
        return QDBusConnection::connectToBus(QString::fromStdString(FAddress), FConnectionName);
    }

    // The portal's next line that starts with `prefix`; our event loop runs meanwhile, since the
    // conversation goes on through it.
    std::string Expect(const std::string& prefix, std::vector<std::string>* before = nullptr) {
        std::vector<std::string> skipped;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const std::optional<std::string> line = FPortal.ReadLine(5ms);
            if (line && line->rfind(prefix, 0) == 0) {
                if (before != nullptr) {
                    *before = skipped;
                }
                return *line;
            }
            if (line) {
                skipped.push_back(*line);
            }
        }
        return "(none; before: " + test::JoinedLines(skipped, " | ") + ")";
    }

    static bool Settled(const TPortalKeySender& sender) {
        return sender.State() != TPortalState::psAsking && sender.State() != TPortalState::psNotAsked &&
               sender.State() != TPortalState::psSettling;
    }

    std::string FFolder;
    std::string FAddress;
    QString FConnectionName;
    test::TChildProcess FBus;
    test::TChildProcess FPortal;
    TMemoryTokenStore FStore;
    TPortalKeySender::TOptions FOptions{std::chrono::milliseconds(50)};
};

} // namespace qv
