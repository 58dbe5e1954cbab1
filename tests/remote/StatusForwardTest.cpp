// The status texts of a remote side's back-end reach the profile's host for
// its peers, shown or not (also in a run thread), except "Starting FTP
// transfer" and "Transfer complete", which are only logged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/SyncFTPTraverser.h"
#include "tests/remote/FtpServers.h"

namespace {

using namespace ftptest;

class ForwardingProfile : public TestRunProfile {
 public:
  void ForwardRemoteStatus(const WideString& Text) override { Forwarded.push_back(WideToUtf8(Text)); }
  std::vector<std::string> Forwarded;
};

class StatusForward : public RemoteTest {};

TEST_F(StatusForward, EveryStatusTextButTheTransferMarksIsForwarded) {
  for (bool InThread : {false, true}) {
    SCOPED_TRACE(InThread);
    ForwardingProfile Profile;
    Profile.RunsInThread = InThread;
    tNxFTPFolderTraverse T(0, &Profile);  // plain FTP
    for (const char16_t* Text : {u"Connecting to h", u"Starting FTP transfer", u"Uploading a.txt",
                                 u"Transfer complete", u""})
      T.StatusNotice(Text, false);
    EXPECT_EQ(Profile.Forwarded, (std::vector<std::string>{"Connecting to h", "Uploading a.txt", ""}));
  }
}

}  // namespace
