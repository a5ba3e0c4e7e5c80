#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace cv::test {

// A home and per-user folders of the run's own, made before Qt starts and removed at exit.
// Qt fixes where it keeps its own settings (the file dialog's QtProject.conf) from HOME and
// the XDG variables the first time it needs them, and the sound server's client library
// leaves a runtime link in the home: whatever a test writes as "the user's" then lands here,
// even after a test swaps HOME, and never in the home of whoever runs the tests. The
// programs a test starts inherit the folders; a test program started by another keeps the
// one it was given, which its parent removes.
class OwnHome
{
public:
    OwnHome()
    {
        if (const char *given = std::getenv(kMarker); given && std::filesystem::is_directory(given)) {
            m_path = given;
            return;
        }
        const char *tmp = std::getenv("TMPDIR");
        std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/wl-test-home.XXXXXX";
        if (!mkdtemp(folder.data()))
            return;
        const std::pair<const char *, const char *> places[] = {
            {"HOME", ""},
            {"XDG_CONFIG_HOME", "/.config"},
            {"XDG_CACHE_HOME", "/.cache"},
            {"XDG_DATA_HOME", "/.local/share"},
            {"XDG_STATE_HOME", "/.local/state"},
            {"XDG_RUNTIME_DIR", "/runtime"},
        };
        // Each the user's alone, as Qt wants of a runtime folder.
        for (const auto &[name, under] : places) {
            const std::string place = folder + under;
            std::error_code error;
            std::filesystem::create_directories(place, error);
            if (error || chmod(place.c_str(), 0700) != 0 || setenv(name, place.c_str(), 1) != 0) {
                std::filesystem::remove_all(folder, error);
                return;
            }
        }
        // The sound server's client library would start a server of its own for a user's
        // tests, finding none in this runtime folder; the real-desktop runs name theirs.
        std::error_code error;
        std::filesystem::create_directories(folder + "/.config/pulse", error);
        if (std::FILE *conf = std::fopen((folder + "/.config/pulse/client.conf").c_str(), "w")) {
            std::fputs("autospawn = no\n", conf);
            std::fclose(conf);
        }
        setenv(kMarker, folder.c_str(), 1);
        m_path = std::move(folder);
        m_owned = true;
    }
    ~OwnHome()
    {
        std::error_code error;
        if (m_owned)
            std::filesystem::remove_all(m_path, error);
    }
    OwnHome(const OwnHome &) = delete;
    OwnHome &operator=(const OwnHome &) = delete;

    bool isValid() const { return !m_path.empty(); }

private:
    static constexpr const char *kMarker = "WL_TEST_HOME";
    std::string m_path;
    bool m_owned = false;
};

} // namespace cv::test
