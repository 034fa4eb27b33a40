// The short time style in real locales. A locale this system lacks is compiled with localedef
// into a temporary folder (LOCPATH); without localedef or the locale's sources the test is
// skipped.
#include <gtest/gtest.h>
#include <locale.h>
#include <sys/stat.h>

#include "core/local_time.h"
#include "platform/subprocess.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

class LocaleTimeTest : public ::testing::Test {
 protected:
  // The locale for LC_TIME, compiled here when the system does not have it; none when it
  // cannot be had.
  locale_t open(const std::string& name, const std::string& source) {
    if (locale_t l = newlocale(LC_TIME_MASK, name.c_str(), nullptr)) return l;
    struct stat st {};
    if (::stat("/usr/bin/localedef", &st) != 0) return nullptr;
    const auto made =
        Subprocess::spawn({.executable = "/usr/bin/localedef",
                           .args = {"-i", source, "-f", "UTF-8", (dir_.path() / name).string()}});
    if (made->wait().code != 0) return nullptr;
    env_.set("LOCPATH", dir_.path().string());
    return newlocale(LC_TIME_MASK, name.c_str(), nullptr);
  }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
};

TEST_F(LocaleTimeTest, BritishIsTwentyFourHoursAndAmericanTwelve) {
  struct Case {
    const char* locale;
    const char* source;
    const char* expected;
  };
  const Case cases[] = {
      {"en_GB.UTF-8", "en_GB", "15:42"},  // defines "am" and "pm" all the same
      {"en_US.UTF-8", "en_US", "3:42 PM"},
  };
  for (const auto& c : cases) {
    const locale_t l = open(c.locale, c.source);
    if (!l) GTEST_SKIP() << c.locale << " is not installed and localedef cannot make it";
    const locale_t previous = uselocale(l);
    EXPECT_EQ(shortTimeOfDay(15, 42), c.expected) << c.locale;
    uselocale(previous);
    freelocale(l);
  }
}

}  // namespace
}  // namespace tolvin
