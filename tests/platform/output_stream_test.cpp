/*
 * Checks an output that gathers bytes in a fixed buffer and passes them to a descriptor when the
 * buffer fills or on Flush. Regular files show that order and content survive, /dev/null serves
 * for predicting writes, a broken pipe and /dev/full supply the errors, and a full pipe tests the
 * path used from a signal. The tests open and close the descriptors themselves.
 */
#include "platform/output_stream.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "tests/support/temp_directory.h"

namespace dorv::platform {
namespace {

TEST(FileDescriptorOutput, KeepsEveryByteInOrderAcrossBufferFills) {
  testing::TempDirectory directory;
  const std::string path = directory.File("out");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    FileDescriptorOutput output(fd);
    // Goes well past one buffer in pieces of uneven length, so that fills fall in the middle of a
    // piece.
    for (int i = 0; expected.size() < 3 * FileDescriptorOutput::kBufferSize; ++i) {
      std::string piece = "line " + std::to_string(i) + "\r\n";
      output.Write(piece);
      expected += piece;
    }
    output.Write(std::string(FileDescriptorOutput::kBufferSize + 7, 'x'));  // larger than the buffer
    expected += std::string(FileDescriptorOutput::kBufferSize + 7, 'x');
    EXPECT_LT(testing::ReadWholeFile(path).size(), expected.size()) << "a fixed buffer holds the tail";
    output.Flush();
  }
  ::close(fd);
  EXPECT_TRUE(testing::ReadWholeFile(path) == expected);
}

TEST(FileDescriptorOutput, SaysWhenTheNextBytesWouldBeWritten) {
  int fd = ::open("/dev/null", O_WRONLY);
  ASSERT_GE(fd, 0);
  FileDescriptorOutput output(fd);
  const size_t size = FileDescriptorOutput::kBufferSize;
  EXPECT_FALSE(output.WritesOn(size));
  EXPECT_TRUE(output.WritesOn(size + 1));
  // Leaves room for exactly 6 bytes: 6 more still fit without a write, and 7 do not. After the
  // Flush the buffer is empty, so 7 fit again.
  output.Write(std::string(size - 6, 'x'));
  EXPECT_FALSE(output.WritesOn(6));
  EXPECT_TRUE(output.WritesOn(7));
  output.Flush();
  EXPECT_FALSE(output.WritesOn(7));
  ::close(fd);

  // Bytes for a regular file never wait on a reader.
  testing::TempDirectory directory;
  int file = ::open(directory.File("out").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(file, 0);
  FileDescriptorOutput to_file(file);
  EXPECT_FALSE(to_file.WritesOn(size + 1));
  ::close(file);
}

TEST(FileDescriptorOutput, WriteErrorsAreThrownAsTheirKind) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::close(pipe_ends[0]);
  // By default SIGPIPE would end the test process; ignored, the write fails with EPIPE instead and
  // can be thrown as OutputClosed.
  std::signal(SIGPIPE, SIG_IGN);
  FileDescriptorOutput closed(pipe_ends[1]);
  closed.Write("x");
  EXPECT_THROW(closed.Flush(), OutputClosed);
  closed.Flush();  // what failed is dropped, not retried
  ::close(pipe_ends[1]);

  // Each write to /dev/full fails with ENOSPC, which gives a real disk-full error without filling
  // a disk.
  int full_fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full_fd, 0);
  FileDescriptorOutput full(full_fd);
  full.Write("x");
  try {
    full.Flush();
    ADD_FAILURE() << "no error from /dev/full";
  } catch (const OutputFailed& error) {
    EXPECT_EQ(error.error_number, ENOSPC);
  }
  ::close(full_fd);
}

TEST(FileDescriptorOutput, TheSignalPathNeverWaitsOnAFullPipe) {
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ::fcntl(pipe_ends[1], F_SETFL, O_NONBLOCK);
  std::string block(4096, 'f');
  // Fills the pipe while it is non-blocking, so the loop ends when a write finds no room. Blocking
  // mode is then restored, so an ordinary write would hang here.
  while (::write(pipe_ends[1], block.data(), block.size()) > 0) {
  }
  ::fcntl(pipe_ends[1], F_SETFL, 0);

  FileDescriptorOutput output(pipe_ends[1]);
  output.Write("pending\r\n");
  EXPECT_TRUE(output.WritePendingForSignal());  // returns at once instead of blocking
  EXPECT_EQ(::fcntl(pipe_ends[1], F_GETFL) & O_NONBLOCK, 0) << "the file's flags come back";
  EXPECT_FALSE(output.WritePendingForSignal()) << "the ending keeps the output";
  ::close(pipe_ends[0]);
  ::close(pipe_ends[1]);
}

}  // namespace
}  // namespace dorv::platform
