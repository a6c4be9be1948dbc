// The catalogue program as a user meets it first: the help page, the size check,
// redirected output, colours and the terminal left as it was found.
#include <gtest/gtest.h>

#include "tests/e2e/pty_session.h"
#include "tests/e2e/temp_directory.h"

namespace dorv::e2e {
namespace {

constexpr const char* kHelpPicture =
    "                               Dorv version 1.30\n"
    "                                  Dorv Help\n"
    "To add records:\n"
    "   DORV                   Add records from disk in drive A:\n"
    "   DORV d:                where d: is a valid drive other than A:\n"
    "   DORV /mul              process Dorv on MULtiple drives\n"
    "\n"
    "To search for files:\n"
    "   DORV string            where 'string' is the text you want to find\n"
    "   DORV .                 to include all records in the output\n"
    "   DORV /v:string         to search the volume label (disk number)\n"
    "\n"
    "To redirect output:\n"
    "   DORV . > filename.ext  redirect output (all files) to a file\n"
    "   DORV string > prn      redirect output (files matching string) to the printer\n"
    "\n"
    "Other:\n"
    "   DORV /?                display this help screen\n"
    "   DORV /n [string]       Non-stop on full screen display\n"
    "   DORV /free             displays disk volume labels and free disk space\n"
    "   DORV /f#####           same as /free but starts at disk with ##### free space\n";

class DorvRun : public ::testing::Test {
 protected:
  PtyOptions Dorv(std::vector<std::string> arguments) {
    PtyOptions options;
    options.executable = DORV_EXECUTABLE;
    options.arguments = std::move(arguments);
    options.environment = {{"DORV_HOME", home_.path()}};
    options.working_directory = home_.path();
    return options;
  }

  TempDirectory home_;
};

TEST_F(DorvRun, HelpShowsThePageAndEndsOnRow22) {
  for (const char* argument : {"/?", "?"}) {
    SCOPED_TRACE(argument);
    PtySession dorv(Dorv({argument}));
    ExitStatus status = dorv.WaitForExit();
    ASSERT_TRUE(status.exited);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(dorv.Picture(), kHelpPicture);
    EXPECT_EQ(dorv.CursorRow(), 22);
    EXPECT_EQ(dorv.CursorColumn(), 1);
  }
}

}  // namespace
}  // namespace dorv::e2e
