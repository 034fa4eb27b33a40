// The short time style in real locales. A locale this system lacks is compiled with localedef
// into a temporary folder (LOCPATH); without localedef or the locale's sources the test is
// skipped.
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include <optional>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "core/local_time.h"
#include "platform/subprocess.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

// glibc keeps the LOCPATH it parsed for a locale it loaded from there, and never frees it.
struct LocaleLoading {
#if defined(__SANITIZE_ADDRESS__)
  LocaleLoading() {
    __lsan_disable();
  }
  ~LocaleLoading() {
    __lsan_enable();
  }
#endif
};

struct Case {
  const char* locale;
  const char* source;
  const char* expected;
};

// The locales for LC_TIME, the missing ones compiled into `dir`; none when one cannot be had.
// Every system locale is opened before LOCPATH is set (glibc then looks only there), and no
// locale is looked up there before it exists (glibc remembers a failed lookup).
std::optional<std::vector<locale_t>> openLocales(const std::vector<Case>& cases,
                                                 const std::filesystem::path& dir,
                                                 testing::ScopedEnv& env) {
  std::vector<locale_t> opened;
  const auto none = [&opened]() -> std::optional<std::vector<locale_t>> {
    for (const locale_t l : opened) {
      if (l) freelocale(l);
    }
    return std::nullopt;
  };
  for (const auto& c : cases) opened.push_back(newlocale(LC_TIME_MASK, c.locale, nullptr));
  bool compiled = false;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (opened[i]) continue;
    struct stat st {};
    if (::stat("/usr/bin/localedef", &st) != 0) return none();
    const auto made = Subprocess::spawn(
        {.executable = "/usr/bin/localedef",
         .args = {"-i", cases[i].source, "-f", "UTF-8", (dir / cases[i].locale).string()}});
    if (made->wait().code != 0) return none();
    compiled = true;
  }
  if (compiled) env.set("LOCPATH", dir.string());
  [[maybe_unused]] const LocaleLoading loading;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (!opened[i]) opened[i] = newlocale(LC_TIME_MASK, cases[i].locale, nullptr);
    if (!opened[i]) return none();
  }
  return opened;
}

TEST(LocaleTimeTest, BritishIsTwentyFourHoursAndAmericanTwelve) {
  const std::vector<Case> cases = {
      {"en_GB.UTF-8", "en_GB", "15:42"},  // defines "am" and "pm" all the same
      {"en_US.UTF-8", "en_US", "3:42 PM"},
  };
  testing::TempDir dir;
  testing::ScopedEnv env;
  const auto locales = openLocales(cases, dir.path(), env);
  if (!locales) GTEST_SKIP() << "en_GB and en_US are not installed and localedef cannot make them";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const locale_t previous = uselocale((*locales)[i]);
    EXPECT_EQ(shortTimeOfDay(15, 42), cases[i].expected) << cases[i].locale;
    uselocale(previous);
    freelocale((*locales)[i]);
  }
}

}  // namespace
}  // namespace tolvin
