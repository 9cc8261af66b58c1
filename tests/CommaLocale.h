#pragma once
// A locale whose decimal mark is a comma, set on the calling thread for a scope: what a
// host that adopted, say, a German user's locale runs our code in. A fresh machine has no
// such locale installed, so a numbers-only one is compiled (localedef, part of libc) into
// a folder of this process. active() is false when that is not possible.
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

class CommaLocale {
public:
    CommaLocale()
    {
        if (const locale_t comma = load())
            m_previous = uselocale(comma);
    }
    ~CommaLocale()
    {
        if (m_previous)
            uselocale(m_previous);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool active() const { return m_previous != nullptr; }

private:
    static constexpr const char* kName = "zz_ZZ";

    // Made once and kept. newlocale with LOCPATH set leaks glibc's copy of the path, so the
    // locale is loaded into the process's numbers for a moment and copied from there.
    static locale_t load()
    {
        static const locale_t comma = [] {
            static const Compiled compiled;
            if (compiled.folder.empty())
                return static_cast<locale_t>(nullptr);
            const std::string before = std::setlocale(LC_NUMERIC, nullptr);
            setenv("LOCPATH", compiled.folder.c_str(), 1);
            locale_t l = nullptr;
            if (std::setlocale(LC_NUMERIC, kName)) {
                l = duplocale(LC_GLOBAL_LOCALE);
                std::setlocale(LC_NUMERIC, before.c_str());
            }
            unsetenv("LOCPATH");
            if (l && std::strcmp(nl_langinfo_l(RADIXCHAR, l), ",") != 0) {
                freelocale(l);
                l = nullptr;
            }
            return l;
        }();
        return comma;
    }

    struct Compiled {
        Compiled()
        {
            std::error_code error;
            const std::filesystem::path base = std::filesystem::temp_directory_path(error)
                                               / ("zuna_locale_" + std::to_string(getpid()));
            std::filesystem::create_directories(base, error);
            std::ofstream(base / "comma.src") << "LC_NUMERIC\n"
                                                 "decimal_point \"<U002C>\"\n"
                                                 "thousands_sep \"<U002E>\"\n"
                                                 "grouping 3;3\n"
                                                 "END LC_NUMERIC\n";
            // The other categories are missing: -c writes the locale all the same.
            const std::string command = "localedef --no-archive -c -i '" + (base / "comma.src").string() + "' '"
                                        + (base / kName).string() + "' >/dev/null 2>&1";
            (void)std::system(command.c_str());
            if (std::filesystem::exists(base / kName / "LC_NUMERIC", error))
                folder = base.string();
            else
                std::filesystem::remove_all(base, error);
        }
        ~Compiled()
        {
            std::error_code error;
            if (!folder.empty())
                std::filesystem::remove_all(folder, error);
        }
        std::string folder;
    };

    locale_t m_previous = nullptr;
};
