// Coding tasks with real git repositories and the fake tools of tests/fixtures.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <future>
#include <mutex>
#include <thread>

#include "coder/coder_fixture.h"
#include "coder/coder_limits.h"
#include "coder/folder_admission.h"
#include "support/thrown_error.h"

namespace tolvin {
namespace {

using testing::CoderTest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The fake tools' logs separate entries with NUL because arguments and environment values can
// contain line breaks. A closing NUL makes split return one empty piece at the end. Only that
// piece is dropped, so an empty argument elsewhere would still show up in a comparison.
std::vector<std::string> nulSeparated(const std::string& text) {
  std::vector<std::string> out = split(text, std::string(1, '\0'), false);
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

TEST(SearchPathTest, LoginShellPathComesFirst) {
  // Only the text between the two markers counts, so a greeting printed by the shell's start-up
  // files does no harm. Without markers, or with nothing between them, the path consists of the
  // built-in folders alone.
  EXPECT_EQ(searchPathFrom("Hello!\n__TL__/a/bin:/b/bin__TL__", "/home/p"),
            "/a/bin:/b/bin:/home/p/.local/bin:/home/p/.claude/local:/opt/homebrew/bin:"
            "/usr/local/bin:/home/p/.npm-global/bin:/home/p/.bun/bin:/usr/bin:/bin:/usr/sbin:"
            "/sbin");
  EXPECT_TRUE(startsWith(searchPathFrom("no markers", "/home/p"), "/home/p/.local/bin:"));
  EXPECT_TRUE(startsWith(searchPathFrom("__TL____TL__", "/home/p"), "/home/p/.local/bin:"));
}

TEST_F(CoderTest, WhichTakesTheFirstFolderOnThePath) {
  fs::create_directories(home_ / "second");
  fs::copy_file(tools_ / "claude", home_ / "second" / "claude");
  write(home_ / "second" / "codex", "not executable");
  // The doubled colon puts an empty entry in the middle of the path, which must not produce a
  // match.
  const std::string path = tools_.string() + "::" + (home_ / "second").string();
  EXPECT_EQ(which("claude", path), (tools_ / "claude").string());
  // Now second/codex is the only file of that name on the path, and lacking the execute permission
  // it does not count as found.
  fs::remove(tools_ / "codex");
  EXPECT_EQ(which("codex", path), std::nullopt);  // not executable
  EXPECT_TRUE(
      startsWith(coder().shellPath(), tools_.string() + ":" + home_.string() + "/.local/bin:"));
}

TEST_F(CoderTest, FolderAdmission) {
  const fs::path code = home_ / "code";
  fs::create_directories(project_ / "Sub");
  // Begins with the same letters as the coding folder proj, so comparing plain text without regard
  // to the following slash would admit it.
  fs::create_directories(code / "project");
  fs::create_directories(home_ / "outside");
  write(project_ / "notes.txt", "x");
  fs::create_directory_symlink(project_ / "Sub", home_ / "link-to-sub");
  // The link lies inside the coding folder but its target does not; what counts is where a path
  // ends up.
  fs::create_directory_symlink(home_ / "outside", project_ / "escape");
  const std::vector<std::string> folders = {project_.string()};
  struct Case {
    std::string folder;
    std::optional<fs::path> admitted;
  };
  // Paths are resolved before they are judged. Sub/.. leads back to the coding folder and is
  // admitted, while ../project leads to a neighbour and is refused. An empty name is refused as
  // well and does not stand for the first coding folder.
  const std::vector<Case> cases = {
      {"~/link-to-sub", project_ / "Sub"},          // through a link, reported as its target
      {(code / "project").string(), std::nullopt},  // shares only a prefix
      {"PROJ", project_},                           // a coding folder's name, any case
      {"sub", project_ / "Sub"},                    // a direct subfolder's name
      {"notes.txt", std::nullopt},                  // a file, not a folder
      {(project_ / "notes.txt").string(), std::nullopt},
      {(project_ / "..").string() + "/project", std::nullopt},
      {(project_ / "escape").string(), std::nullopt},  // a link leaving the coding folder
      {(project_ / "Sub" / "..").string(), project_},
      {project_.string() + "/", project_},
      {"", std::nullopt},
      {"missing", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = resolveFolder(c.folder, folders, home_.string());
    EXPECT_EQ(got, c.admitted ? std::optional<std::string>(c.admitted->string()) : std::nullopt)
        << c.folder;
  }
}

// How the stored list is written: trailing "/", empty entries, "/" itself, folders that cannot
// be listed before the one that holds the name.
TEST_F(CoderTest, StoredFolderForms) {
  fs::create_directories(project_ / "Sub");
  const fs::path locked = home_ / "locked";
  fs::create_directories(locked);
  // Takes away the right to list the folder, so the search for "sub" has to get past a listing
  // error.
  fs::permissions(locked, fs::perms::none);
  write(home_ / "a-file", "x");
  const std::string proj = project_.string();
  struct Case {
    std::vector<std::string> stored;
    std::string folder;
    std::optional<fs::path> admitted;
  };
  // A stored "/" admits "/" itself but neither the folders below it nor their names, and a stored
  // empty entry admits nothing, so a damaged list does not open the whole disk. A missing folder,
  // a file or a locked folder at the front of the list must not end the search before proj is
  // reached.
  const std::vector<Case> cases = {
      {{proj + "/"}, "proj", project_},
      {{proj + "//"}, "PROJ", project_},
      {{proj + "/"}, proj, project_},
      {{proj + "/"}, "sub", project_ / "Sub"},
      {{proj + "/"}, "", std::nullopt},  // a task without a folder
      {{"/"}, "", std::nullopt},
      {{"/"}, "/", fs::path("/")},
      {{"/"}, home_.string(), std::nullopt},
      {{"/"}, "tmp", std::nullopt},
      {{""}, home_.string(), std::nullopt},
      {{""}, "/", std::nullopt},
      {{"", proj}, "sub", project_ / "Sub"},
      {{(home_ / "missing").string(), proj}, "sub", project_ / "Sub"},
      {{(home_ / "a-file").string(), proj}, "sub", project_ / "Sub"},
      {{locked.string(), proj}, "sub", project_ / "Sub"},
  };
  for (const auto& c : cases) {
    const auto got = resolveFolder(c.folder, c.stored, home_.string());
    EXPECT_EQ(got, c.admitted ? std::optional<std::string>(c.admitted->string()) : std::nullopt)
        << "\"" << c.folder << "\" in " << join(c.stored, ", ");
  }
  // Given back so that the temporary folder can be cleared away.
  fs::permissions(locked, fs::perms::owner_all);
}

TEST(ExpandHomeTest, TildeForms) {
  // The account running the test is used because its name and home folder can be looked up on the
  // machine at hand.
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  const std::string myName = me->pw_name;
  const std::string myHome = me->pw_dir;
  struct Case {
    std::string path;
    std::optional<std::string> expanded;
  };
  // A bare "~" takes the home folder passed in, while "~name" takes the one from the system's
  // account database, which here is not /home/p. An unknown name gives no path at all, and a tilde
  // that is not at the start is an ordinary character.
  for (const Case& c : std::vector<Case>{
           {"~", "/home/p"},
           {"~/proj", "/home/p/proj"},
           {"~" + myName, myHome},
           {"~" + myName + "/proj", myHome + "/proj"},
           {"~no-such-user-here/proj", std::nullopt},
           {"/abs/~", "/abs/~"},
           {"proj", "proj"},
       }) {
    EXPECT_EQ(expandHome(c.path, "/home/p"), c.expanded) << c.path;
  }
}

TEST_F(CoderTest, AnotherUsersHomeFolder) {
  const passwd* me = ::getpwuid(::getuid());
  ASSERT_NE(me, nullptr);
  std::error_code ec;
  // Some accounts name a home folder that does not exist, and then there is nothing to resolve.
  if (!fs::is_directory(me->pw_dir, ec)) GTEST_SKIP() << "no home folder for this user";
  // This folder differs from home_, so an admission shows that the name was looked up as an
  // account. The stored entry is canonical because the result is compared with it as text.
  const std::string mine = canonicalPath(me->pw_dir);
  EXPECT_EQ(resolveFolder("~" + std::string(me->pw_name), {mine}, home_.string()), mine);
  EXPECT_EQ(resolveFolder("~" + std::string(me->pw_name) + "/", {mine}, home_.string()), mine);
  EXPECT_EQ(resolveFolder("~no-such-user-here", {"/"}, home_.string()), std::nullopt);
}

TEST_F(CoderTest, StartRefusals) {
  struct Case {
    Json args;
    int code;
  };
  allow({});
  // Arguments are checked before folders: the calls expecting 20 run while no folder is allowed,
  // yet are not answered with 21. A jobId that is a number is refused, not converted, and an empty
  // prompt counts as missing.
  for (const Case& c : std::vector<Case>{{Json::object(), 20},
                                         {{{"jobId", "j"}}, 20},
                                         {{{"jobId", "j"}, {"prompt", ""}}, 20},
                                         {{{"jobId", 3}, {"prompt", "x"}}, 20},
                                         {{{"jobId", "j"}, {"prompt", "x"}}, 21}}) {
    try {
      coder().start(c.args);
      ADD_FAILURE() << c.args;
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << c.args;
      if (c.code == 21) {
        EXPECT_EQ(e.message(),
                  "No coding folders are allowed on this computer yet. In the Tolvin tray icon, "
                  "choose Coding folders\u2026 and add the project folder.");
      }
    }
  }

  // The message lists the allowed folders as stored, whether they exist or not, with the home
  // folder shortened to "~".
  allow({project_.string(), "/elsewhere/x"});
  const auto notAllowed = testing::thrownError([&] { startJob("j", {{"folder", "nope"}}); });
  ASSERT_TRUE(notAllowed);
  EXPECT_EQ(notAllowed->code(), 22);
  EXPECT_EQ(notAllowed->message(),
            "That folder isn't allowed on this computer. Allowed: ~/code/proj, /elsewhere/x. "
            "The person can add it in the Tolvin tray icon \u203A Coding folders\u2026.");

  // Claude is still installed at this point, but a wish for Codex does not fall back to it.
  fs::remove(tools_ / "codex");
  const auto noTool = testing::thrownError([&] { startJob("j", {{"tool", "CODEX"}}); });
  ASSERT_TRUE(noTool);
  EXPECT_EQ(noTool->code(), 23);
  EXPECT_EQ(noTool->message(),
            "Neither Claude Code nor Codex is installed on this computer (or Tolvin can't "
            "find it).");
  fs::remove(tools_ / "claude");
  // With both tools gone the default choice fails too.
  EXPECT_THROW(startJob("j"), Error);
  EXPECT_THROW(coder().status({{"jobId", "j"}}), Error);  // nothing was registered
}

TEST_F(CoderTest, CommandLinesAndEnvironment) {
  allow({project_.string()});
  // Keys set in the app's own environment must not reach the tool. The check further down looks
  // for the value in all entries, so a key passed on under another name would be noticed too.
  for (const char* secret :
       {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN", "CODEX_API_KEY"}) {
    env_.set(secret, "do-not-pass");
  }
  // Set to a different value beforehand, to show that the job's CI=1 replaces what is inherited.
  env_.set("CI", "0");
  // Made of text that would act if misread: it starts like an option and holds quotes, command
  // substitutions and a line break. If a shell ran it, the file x would appear in the project
  // folder, which is the tool's working directory.
  const std::string prompt = "--dangerously-skip-permissions \"quoted\" $(touch x); `id`\nline 2";

  // The folder is not a git repository here, hence the empty checkpoint.
  const Json summary = startJob("job-claude", {{"prompt", prompt}});
  EXPECT_EQ(summary, (Json{{"started", true},
                           {"folder", project_.string()},
                           {"tool", "claude"},
                           {"checkpoint", ""}}));
  waitDone("job-claude");
  // The whole list is compared because the order matters: what follows "--" is not read as an
  // option, so the prompt must come right after it.
  EXPECT_EQ(nulSeparated(read(log_ / "claude.args")), (std::vector<std::string>{"-p",
                                                                                "--output-format",
                                                                                "stream-json",
                                                                                "--verbose",
                                                                                "--permission-mode",
                                                                                "acceptEdits",
                                                                                "--allowedTools",
                                                                                "Bash",
                                                                                "Read",
                                                                                "Edit",
                                                                                "MultiEdit",
                                                                                "Write",
                                                                                "Glob",
                                                                                "Grep",
                                                                                "WebFetch",
                                                                                "WebSearch",
                                                                                "TodoWrite",
                                                                                "--disallowedTools",
                                                                                "Bash(git push *)",
                                                                                "Bash(sudo *)",
                                                                                "Bash(rm -rf / *)",
                                                                                "Bash(rm -rf ~ *)",
                                                                                "--",
                                                                                prompt}));
  const auto env = nulSeparated(read(log_ / "claude.env"));
  const auto has = [&env](const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
  };
  EXPECT_TRUE(has("PATH=" + coder().shellPath()));
  EXPECT_TRUE(has("CI=1"));
  EXPECT_TRUE(has("TERM=dumb"));
  for (const auto& entry : env) EXPECT_EQ(entry.find("do-not-pass"), std::string::npos) << entry;
  EXPECT_EQ(std::string(trimWhitespace(read(log_ / "claude.cwd"))), project_.string());
  EXPECT_FALSE(fs::exists(project_ / "x"));  // the prompt was never run by a shell

  // The tool's name is matched in any case. The prompt "-v" again shows the need for "--".
  EXPECT_EQ(startJob("job-codex", {{"tool", "CODEX"}, {"prompt", "-v"}})["tool"], "codex");
  waitDone("job-codex");
  EXPECT_EQ(
      nulSeparated(read(log_ / "codex.args")),
      (std::vector<std::string>{"exec", "--json", "--sandbox", "workspace-write", "--", "-v"}));

  // With only Codex installed, any other wish starts Codex.
  fs::remove(tools_ / "claude");
  for (const char* tool : {"claude", "", "gemini"}) {
    EXPECT_EQ(startJob(std::string("only-codex-") + tool, {{"tool", tool}})["tool"], "codex");
  }
}

TEST_F(CoderTest, Checkpoints) {
  // The whole home folder is allowed, so that folders outside the repository can be used below.
  allow({home_.string()});
  makeRepo(project_);
  const std::string head = git(project_, {"rev-parse", "HEAD"});

  // The ref takes the first 8 characters of the id, so clean-123456789 becomes clean-12. With no
  // local changes there is nothing to record, and the ref points at HEAD itself.
  EXPECT_EQ(startJob("clean-123456789")["checkpoint"], "refs/tolvin/before-clean-12");
  EXPECT_EQ(git(project_, {"rev-parse", "refs/tolvin/before-clean-12"}), head);

  // A changed file now calls for a new commit. It is reachable through the ref only: HEAD does not
  // move and the change stays in the work tree.
  write(project_ / "tracked.txt", "two\n");
  EXPECT_EQ(startJob("abc")["checkpoint"], "refs/tolvin/before-abc");
  const std::string saved = git(project_, {"rev-parse", "refs/tolvin/before-abc"});
  EXPECT_NE(saved, head);
  // Each checkpoint is a commit of its own (with its own time), recording the same files.
  const auto files = [this](const std::string& ref) {
    // "^{tree}" names the recorded files without the commit's time, so two checkpoints of the same
    // state compare equal.
    return git(project_, {"rev-parse", ref + "^{tree}"});
  };
  EXPECT_EQ(git(project_, {"show", "refs/tolvin/before-abc:tracked.txt"}), "two");
  EXPECT_EQ(read(project_ / "tracked.txt"), "two\n");  // the work tree is left as it was
  EXPECT_EQ(git(project_, {"rev-parse", "HEAD"}), head);

  // Ids that share their first 8 characters get refs of their own; a taken ref never moves.
  EXPECT_EQ(startJob("clean-12-second")["checkpoint"], "refs/tolvin/before-clean-12-second");
  EXPECT_EQ(files("refs/tolvin/before-clean-12-second"), files(saved));
  EXPECT_EQ(git(project_, {"rev-parse", "refs/tolvin/before-clean-12"}), head);
  // Both the short form "earlier-" and the full id are taken, which forces the third choice, the
  // full id with "-2" added.
  git(project_, {"update-ref", "refs/tolvin/before-earlier-", head});  // from an earlier run
  git(project_, {"update-ref", "refs/tolvin/before-earlier-id", head});
  EXPECT_EQ(startJob("earlier-id")["checkpoint"], "refs/tolvin/before-earlier-id-2");
  EXPECT_EQ(files("refs/tolvin/before-earlier-id-2"), files(saved));
  EXPECT_EQ(git(project_, {"rev-parse", "refs/tolvin/before-earlier-id"}), head);

  // A ref that has gone by the time of the status is said to be missing, not an empty diff.
  git(project_, {"update-ref", "-d", "refs/tolvin/before-abc"});
  EXPECT_EQ(waitDone("abc")["diffStat"],
            "git could not compare the folder with refs/tolvin/before-abc.");

  const fs::path plain = home_ / "plain";
  fs::create_directories(plain);
  // A folder without a repository does not prevent the task; it merely has no checkpoint.
  EXPECT_EQ(startJob("plain", {{"folder", plain.string()}})["checkpoint"], "");
  // Inside the .git folder there are no local changes to record: the checkpoint is HEAD.
  EXPECT_EQ(startJob("in-git-dir", {{"folder", (project_ / ".git").string()}})["checkpoint"],
            "refs/tolvin/before-in-git-d");
}

// No ref is reported unless git made it, and the status says why there is none.
TEST_F(CoderTest, NoCheckpointSaysWhy) {
  allow({home_.string()});
  const fs::path empty = home_ / "empty";
  fs::create_directories(empty);
  git(empty, {"init", "-q"});
  write(empty / "a.txt", "a\n");
  makeRepo(project_);
  struct Case {
    std::string id;
    fs::path folder;
    std::string why;
  };
  // Git forbids spaces and double dots in ref names. "bad name" has exactly 8 characters and so
  // enters the ref uncut.
  for (const Case& c : std::vector<Case>{
           {"no-commits", empty,
            "No checkpoint: the repository had no commits when the task started, so there is "
            "nothing to compare with."},
           {"bad name", project_,
            "No checkpoint: git refused the ref name refs/tolvin/before-bad name."},
           {"x..y", project_, "No checkpoint: git refused the ref name refs/tolvin/before-x..y."},
       }) {
    // The start succeeds all the same; the reason is given in the status.
    EXPECT_EQ(startJob(c.id, {{"folder", c.folder.string()}})["checkpoint"], "") << c.id;
    const Json done = waitDone(c.id);
    EXPECT_EQ(done["checkpoint"], "") << c.id;
    EXPECT_EQ(done["diffStat"], c.why) << c.id;
    // Asks git itself, so a ref that was made but not reported would be found.
    EXPECT_EQ(git(c.folder, {"for-each-ref", "refs/tolvin"}), "") << c.id;
  }
}

TEST_F(CoderTest, OutputIsReadInPiecesWithBoundedMemory) {
  // Built by hand and never started, so the test alone decides where the output is cut.
  auto job = std::make_shared<Job>("j", project_.string(), "claude");
  const std::string text =
      R"({"type":"assistant","message":{"content":[{"type":"text","text":"caf)";
  const std::string rest = "\xC3\xA9\"}]}}\n";
  // The first read ends after C3, the first of the two bytes of "é". The second read begins with
  // the missing A9, completes that line and brings two more, so three lines come out together.
  coder().onOutput(job, text + "\xC3");  // an object and a character cut in two
  EXPECT_TRUE(job->lines.empty());
  coder().onOutput(job, rest.substr(1) + text + "e\"}]}}\n" + text + "f\"}]}}\n");
  EXPECT_EQ(std::vector<std::string>(job->lines.begin(), job->lines.end()),
            (std::vector<std::string>{"caf\u00E9", "cafe", "caff"}));

  // A line without a newline cannot grow without bound; the next line is read again.
  const std::string mb(1 << 20, 'x');
  // 20 MiB without a newline, while the text held back has to stay within the limit.
  for (int i = 0; i < 20; ++i) coder().onOutput(job, mb);
  EXPECT_LE(job->output.pendingBytes(), coder_limits::kMaxPartialBytes);
  // The newline ends the overlong line, which is dropped as a whole, and the line after it is read
  // normally.
  coder().onOutput(job, "xx\n" + text + "g\"}]}}\n");
  EXPECT_EQ(job->lines.back(), "cafg");

  // Only the newest 2000 activity lines stay.
  std::string many;
  // Of these 2500 lines, numbered from 0, the first 500 are pushed out, so the oldest one left is
  // number 500.
  for (int i = 0; i < 2500; ++i) many += text + std::to_string(i) + "\"}]}}\n";
  coder().onOutput(job, many);
  EXPECT_EQ(job->lines.size(), 2000u);
  EXPECT_EQ(job->lines.front(), "caf500");
  EXPECT_EQ(job->lines.back(), "caf2499");

  coder().onErrorOutput(job, std::string(1500, 'a'));
  // Ends with two of the three bytes of an ellipsis, which the next call completes.
  coder().onErrorOutput(job, std::string(1500, 'b') + "\xE2\x80");
  coder().onErrorOutput(job, "\xA6");
  // The limit counts characters, not bytes. Of the newest 2000, one is the ellipsis and 1500 are
  // b, which leaves room for 499 a.
  EXPECT_EQ(charCount(job->errTail), 2000u);
  EXPECT_EQ(job->errTail, std::string(499, 'a') + std::string(1500, 'b') + "\u2026");
}

// Every place a read can cut a character of 2, 3 or 4 bytes, on both streams.
TEST_F(CoderTest, CharactersCutBetweenReads) {
  const std::string open = R"({"type":"assistant","message":{"content":[{"type":"text","text":")";
  for (const std::string c : {"\u00E9", "\u20AC", "\U0001F600"}) {
    // Starts at 1 and stops before the full size, so both reads hold a part of the character. That
    // makes one cut for 2 bytes, two for 3 and three for 4.
    for (std::size_t cut = 1; cut < c.size(); ++cut) {
      auto job = std::make_shared<Job>("j", project_.string(), "claude");
      coder().onOutput(job, open + "a" + c.substr(0, cut));
      coder().onOutput(job, c.substr(cut) + "b\"}]}}\n");
      coder().onErrorOutput(job, "a" + c.substr(0, cut));
      coder().onErrorOutput(job, c.substr(cut) + "b");
      EXPECT_EQ(std::vector<std::string>(job->lines.begin(), job->lines.end()),
                std::vector<std::string>{"a" + c + "b"})
          << c.size() << " bytes cut after " << cut;
      EXPECT_EQ(job->errTail, "a" + c + "b") << c.size() << " bytes cut after " << cut;
    }
  }
}

TEST(OutputLinesTest, LongLinesAreDroppedWhereverTheReadsCut) {
  // With a limit of 8 the ten digits are too long, while 12345678 just fits and the empty line is
  // kept as a line.
  const std::string stream = "abc\n0123456789\n\n12345678\nnext\n";
  const std::vector<std::string> expected = {"abc", "", "12345678", "next"};
  // Read sizes run from single bytes to the whole stream, so the long line is met both in pieces
  // and complete within one read.
  for (std::size_t size = 1; size <= stream.size(); ++size) {
    OutputLines lines(8);
    std::vector<std::string> got;
    for (std::size_t at = 0; at < stream.size(); at += size) {
      for (auto& l : lines.feed(std::string_view(stream).substr(at, size))) got.push_back(l);
      EXPECT_LE(lines.pendingBytes(), 8u);
    }
    EXPECT_EQ(got, expected) << "reads of " << size;
  }
}

TEST_F(CoderTest, StatusFollowsAJobToItsOutcome) {
  allow({project_.string()});
  makeRepo(project_);
  // The first variable names a recorded session for the tool to print, the second a file for it to
  // change.
  env_.set("FAKE_TOOL_STDOUT", session("claude-session.jsonl").string());
  env_.set("FAKE_TOOL_TOUCH", (project_ / "tracked.txt").string());
  startJob("j1");
  // Written after the start and thus after the checkpoint. Git's diff does not show untracked
  // files, so the status lists them separately.
  write(project_ / "new.txt", "untracked\n");
  const Json done = waitDone("j1");
  const std::vector<std::string> lines = {"Started Claude Code in ~/code/proj",
                                          "Looking at the project.", "Read src/main.c",
                                          "Edited src/main.c", "Ran make -C src test"};
  // The "Started" line plus four from the session, which is why next is 5.
  EXPECT_EQ(done["lines"], Json(lines));
  EXPECT_EQ(done["next"], 5);
  EXPECT_EQ(done["exitCode"], 0);
  EXPECT_EQ(done["result"], "Fixed the off-by-one in main.c.");
  EXPECT_EQ(done["stopped"], false);
  EXPECT_EQ(done["costUsd"], 0.0123);
  EXPECT_FALSE(done.contains("error"));
  EXPECT_EQ(done["checkpoint"], "refs/tolvin/before-j1");
  // The tool added a single line to the file, hence "1 +".
  EXPECT_NE(done["diffStat"].get<std::string>().find("tracked.txt | 1 +"), std::string::npos)
      << done["diffStat"];
  EXPECT_EQ(done["untracked"], Json::array({"new.txt"}));
  EXPECT_EQ(sleeper_.count(300ms), 1u);

  struct Since {
    Json since;
    std::vector<std::string> lines;
  };
  // since is the position of the first line wanted, so 3 gives the last two of five, and 5 or 99
  // gives none. A negative number, a text or a fraction is treated like 0 and gives all lines.
  // next stays 5 throughout.
  for (const Since& s : std::vector<Since>{
           {3, {lines[3], lines[4]}}, {5, {}}, {99, {}}, {-4, lines}, {"2", lines}, {2.5, lines}}) {
    const Json got = coder().status({{"jobId", "j1"}, {"since", s.since}});
    EXPECT_EQ(got["lines"], Json(s.lines)) << s.since;
    EXPECT_EQ(got["next"], 5);
  }

  // A second start with the same id starts nothing.
  EXPECT_EQ(startJob("j1")["checkpoint"], "refs/tolvin/before-j1");
  waitDone("j1");
  EXPECT_EQ(read(project_ / "tracked.txt"), "one\nchanged\n");

  // Still reported after the folders were all removed.
  allow({});
  EXPECT_EQ(coder().status({{"jobId", "j1"}})["done"], true);
  // Removing the folders does not make the coder forget a job, but an id it has never seen is an
  // error.
  const auto e = testing::thrownError([&] { coder().status({{"jobId", "unknown"}}); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code(), 24);
  EXPECT_EQ(e->message(),
            "This computer has no coding task with that id (the app may have restarted).");
}

TEST_F(CoderTest, FailuresOutsideGit) {
  allow({project_.string()});
  // The error is the last 800 characters of standard error, so "boom: " at the front falls away.
  env_.set("FAKE_TOOL_STDERR", "boom: " + std::string(900, 'e'));
  env_.set("FAKE_TOOL_EXIT", "3");
  startJob("fail");
  const Json failed = waitDone("fail");
  EXPECT_EQ(failed["exitCode"], 3);
  EXPECT_EQ(failed["error"], std::string(800, 'e'));
  // Outside a repository these keys are left out altogether, whereas a repository without a
  // checkpoint reports an empty one and a reason.
  for (const char* key : {"diffStat", "untracked", "checkpoint", "costUsd"}) {
    EXPECT_FALSE(failed.contains(key)) << key;
  }

  // The exit code is still 3 and standard error still has text; only the printed result is new.
  env_.set("FAKE_TOOL_STDOUT", session("codex-session.jsonl").string());
  startJob("codex-fail", {{"tool", "codex"}});
  const Json withResult = waitDone("codex-fail");
  EXPECT_EQ(withResult["result"], "Added a.txt and b.txt.");
  EXPECT_FALSE(withResult.contains("error"));  // a result explains the failure
  EXPECT_EQ(withResult["lines"], Json({"Started Codex in ~/code/proj", "Ran ls -la",
                                       "Changed a.txt, b.txt", "Added a.txt and b.txt."}));
}

TEST_F(CoderTest, StopInterruptsThenTerminates) {
  allow({project_.string()});
  env_.set("FAKE_TOOL_SLEEP", "30");
  // A 3 s pause now lasts until release() is called, so the test decides when the time between
  // interrupt and termination is over.
  sleeper_.holdPausesOf(3s);
  // The tool's argument log tells that it is running; a stop sent earlier could meet a process
  // that is not ready for it. The old log is removed first, or the second call would take the
  // previous job's log for its own. The wait is limited to about 5 s.
  const auto startAndWaitUntilUp = [this](const std::string& id) {
    fs::remove(log_ / "claude.args");
    startJob(id);
    for (int i = 0; i < 500 && !fs::exists(log_ / "claude.args"); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  };

  startAndWaitUntilUp("runs");
  const Json running = coder().status({{"jobId", "runs"}});
  // While the tool runs, the status leaves out the keys that describe an outcome.
  EXPECT_EQ(running.size(), 5u) << running;  // lines, next, done, tool, folder
  EXPECT_EQ(running["done"], false);
  EXPECT_EQ(coder().check()["running"], Json::array({"runs"}));
  EXPECT_EQ(coder().stop({{"jobId", "runs"}}), (Json{{"stopped", true}}));
  const Json interrupted = waitDone("runs");  // ends on the interrupt, before the 3 s
  // For a tool ended by a signal, the exit code is the number of that signal.
  EXPECT_EQ(interrupted["exitCode"], SIGINT);
  EXPECT_EQ(interrupted["stopped"], true);
  // Lets go of the pause still held for the finished job, before pauses are held again for the
  // next one.
  sleeper_.release();

  // A tool that ignores the interrupt runs on until the 3 s are over, then is terminated.
  env_.set("FAKE_TOOL_IGNORE_INT", "1");
  sleeper_.holdPausesOf(3s);
  startAndWaitUntilUp("stubborn");
  EXPECT_EQ(coder().stop({{"jobId", "stubborn"}})["stopped"], true);
  // Real time, so that a termination sent too early would show in the status that follows.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(coder().status({{"jobId", "stubborn"}})["done"], false);
  sleeper_.release();
  const Json terminated = waitDone("stubborn");
  EXPECT_EQ(terminated["exitCode"], SIGTERM);
  EXPECT_EQ(sleeper_.count(3s), 2u);

  EXPECT_EQ(coder().stop({{"jobId", "stubborn"}})["stopped"], true);  // already finished
  EXPECT_EQ(sleeper_.count(3s), 2u);  // and nothing is scheduled for it
  // Unlike status, stop does not treat an unknown or malformed id as an error.
  EXPECT_EQ(coder().stop({{"jobId", "nobody"}}), (Json{{"stopped", false}}));
  EXPECT_EQ(coder().stop({{"jobId", 7}}), (Json{{"stopped", false}}));
}

// The activity history hears of a task that ended by itself, once, and never of a stopped one
// (its stop command is recorded instead).
TEST_F(CoderTest, ATaskThatEndsByItselfIsToldOnceAndAStoppedOneNever) {
  allow({project_.string()});
  // The callback may run on another thread than the test. It refers to these locals, so both jobs
  // are waited for before the test returns.
  std::mutex mutex;
  std::vector<Json> told;
  coder().setOnTaskEnded([&](const std::string& tool, const std::string& folder, int exitCode,
                             std::chrono::milliseconds ran) {
    std::lock_guard lock(mutex);
    // The running time differs from run to run, so only its not being negative is recorded.
    told.push_back(
        {{"tool", tool}, {"folder", folder}, {"exitCode", exitCode}, {"ran", ran.count() >= 0}});
  });
  env_.set("FAKE_TOOL_EXIT", "3");
  startJob("ends");
  const Json ended = waitDone("ends");
  {
    // Read as soon as the status says done, so the callback has to be called before that.
    std::lock_guard lock(mutex);
    EXPECT_EQ(
        told,
        (std::vector<Json>{
            {{"tool", "claude"}, {"folder", ended["folder"]}, {"exitCode", 3}, {"ran", true}}}));
  }

  env_.set("FAKE_TOOL_EXIT", "0");
  env_.set("FAKE_TOOL_SLEEP", "30");
  fs::remove(log_ / "claude.args");
  startJob("stopped");
  // Waits for the tool to be up, so that the stop meets a running process.
  for (int i = 0; i < 500 && !fs::exists(log_ / "claude.args"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(coder().stop({{"jobId", "stopped"}})["stopped"], true);
  waitDone("stopped");
  std::lock_guard lock(mutex);
  // Still only the entry of the first job.
  EXPECT_EQ(told.size(), 1u);
}

// Status requests while output streams in and the job ends (meaningful under ThreadSanitizer).
TEST_F(CoderTest, StatusRacesWithStreamingOutput) {
  allow({project_.string()});
  std::string lines;
  // With the "Started" line this makes 5001 activity lines, far more than the 2000 that are kept,
  // so old lines are dropped while the status is being read.
  for (int i = 0; i < 5000; ++i) {
    lines += R"({"type":"assistant","message":{"content":[{"type":"text","text":"step )" +
             std::to_string(i) + R"("}]}})" + "\n";
  }
  write(home_ / "many.jsonl", lines + R"({"type":"result","result":"all done"})" + "\n");
  env_.set("FAKE_TOOL_STDOUT", (home_ / "many.jsonl").string());
  env_.set("FAKE_TOOL_STDERR", "warning\n");
  startJob("busy");
  std::int64_t since = 0;
  std::size_t seen = 0;
  Json last;
  // Polls without a pause, to overlap with the arriving output as often as possible, and asks from
  // the last next onwards as a client would.
  for (int i = 0; i < 5000; ++i) {
    last = coder().status({{"jobId", "busy"}, {"since", since}});
    seen += last["lines"].size();
    since = last["next"];
    if (last["done"] == true) break;
    (void)coder().check();
  }
  // The loop can run out before the tool has ended.
  if (last["done"] != true) last = waitDone("busy");
  EXPECT_EQ(last["result"], "all done");
  // The number of lines kept, not of lines printed.
  EXPECT_EQ(last["next"], 2000);
  EXPECT_GE(seen, 2000u);
}

// A quick tool can print before start() is back; its output still comes after "Started".
TEST_F(CoderTest, StartedIsAlwaysTheFirstLine) {
  allow({project_.string()});
  env_.set("FAKE_TOOL_STDOUT", session("claude-session.jsonl").string());
  // The launch returns only once the tool's first output has been taken in.
  coder_ = std::make_shared<LocalCoder>(CoderContext{
      prefs_, sleeper_, home_.string(), std::string(TOLVIN_FIXTURES_DIR) + "/login-shell",
      [](SpawnOptions options) {
        // Shared, because the output callback lives on after this function has returned.
        auto seen = std::make_shared<std::promise<void>>();
        auto once = std::make_shared<std::once_flag>();
        std::future<void> firstOutput = seen->get_future();
        // The original callback runs first, so the promise is fulfilled only when the output has
        // been taken in. Output may arrive in several chunks and a promise can be set only once,
        // hence the once flag.
        options.onOutput = [inner = options.onOutput, seen, once](std::string_view chunk) {
          inner(chunk);
          std::call_once(*once, [&] { seen->set_value(); });
        };
        auto process = Subprocess::spawn(std::move(options));
        // Limited, so that a tool that prints nothing cannot hang the test.
        firstOutput.wait_for(10s);
        return process;
      }});
  startJob("quick");
  const Json lines = coder().status({{"jobId", "quick"}})["lines"];
  ASSERT_GE(lines.size(), 2u) << lines;
  EXPECT_EQ(lines[0], "Started Claude Code in ~/code/proj");
  EXPECT_EQ(lines[1], "Looking at the project.");
}

TEST_F(CoderTest, LoginShellDaemonHoldingStandardErrorKeepsThePath) {
  const fs::path pidFile = home_ / "daemon.pid";
  // Makes the fake login shell leave a background process behind that holds standard error open
  // and whose process id is in this file.
  env_.set("FAKE_LOGIN_HOLD_STDERR", pidFile.string());
  const std::string path = coder().shellPath();
  // Ended before the check, so that it is gone even if the check fails.
  const pid_t daemon = std::stoi(read(pidFile));
  ::kill(daemon, SIGTERM);
  EXPECT_TRUE(startsWith(path, tools_.string() + ":" + home_.string() + "/.local/bin:")) << path;
}

TEST_F(CoderTest, CheckListsToolsFoldersAndRunningJobs) {
  // A folder that need not exist: check reports the list as stored.
  allow({project_.string(), "/elsewhere"});
  const Json got = coder().check();
  const Json tools = Json::parse(R"json([
    {"tool": "claude", "name": "Claude Code", "version": "claude 9.9.9 (fake)"},
    {"tool": "codex", "name": "Codex", "version": "codex 9.9.9 (fake)"}])json");
  EXPECT_EQ(got["tools"], tools);
  EXPECT_EQ(got["folders"], Json({project_.string(), "/elsewhere"}));
  EXPECT_EQ(got["running"], Json::array());
  // The same coder is asked again, so the list of tools must be made anew and not remembered from
  // the first call.
  fs::remove(tools_ / "claude");
  fs::remove(tools_ / "codex");
  EXPECT_EQ(coder().check()["tools"], Json::array());
}

}  // namespace
}  // namespace tolvin

namespace tolvin {
namespace {

using namespace std::chrono_literals;

TEST(ShellRunnerTest, OutputTimeLimitsAndLaunchFailures) {
  // The byte 377 (octal) is not valid UTF-8 and comes back as the replacement character, with the
  // b after it intact.
  const RunResult echo = sh("/bin/sh", {"-c", "printf 'a\\377b'; echo err >&2; exit 3"}, 5s);
  EXPECT_EQ(echo.out,
            "a\uFFFD"
            "b");  // standard error is not part of the output
  EXPECT_EQ(echo.code, 3);
  // With this variable at 0, git fails instead of waiting for a password at a terminal.
  EXPECT_EQ(sh("/bin/sh", {"-c", "test \"$GIT_TERMINAL_PROMPT\" = 0"}, 5s).code, 0);

  const auto start = std::chrono::steady_clock::now();
  // exec puts sleep in the shell's place, so the signal reaches it directly and no child stays
  // behind. What was printed before the limit is still returned.
  const RunResult slow = sh("/bin/sh", {"-c", "echo partial; exec sleep 30"}, 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(slow.code, SIGTERM);  // terminated at the limit
  EXPECT_EQ(slow.out, "partial\n");

  // A background process that keeps standard error open does not hold back the output.
  const RunResult daemon = sh("/bin/sh", {"-c", "sleep 30 >/dev/null & printf %s $!"}, 5s);
  ASSERT_FALSE(daemon.out.empty());
  ::kill(std::stoi(daemon.out), SIGTERM);
  EXPECT_EQ(daemon.code, 0);

  // A failed launch is reported by the code -1, not by an exception.
  const RunResult missing = sh("/nonexistent/tool", {}, 1s);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.code, -1);
}

TEST_F(CoderTest, ToolThatCannotLaunchRegistersNothing) {
  allow({project_.string()});
  // The file exists and gets the execute permission, so it is found on the path; the launch itself
  // fails because its interpreter is missing.
  write(tools_ / "claude", "#!/nonexistent/interpreter\n");
  fs::permissions(tools_ / "claude", fs::perms::owner_all);
  const auto e = testing::thrownError([&] { startJob("broken"); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->domain(), "POSIX");  // the system's own error, passed through
  EXPECT_NE(e->message().find("No such file or directory"), std::string::npos) << e->message();
  // The failed start left an id here, but there is no job for the destructor to stop.
  started_.clear();
  EXPECT_THROW(coder().status({{"jobId", "broken"}}), Error);
  EXPECT_EQ(coder().check()["running"], Json::array());
}

}  // namespace
}  // namespace tolvin
