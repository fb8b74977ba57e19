// Taking a command from the control block while the host writes the next
// one: the copy is interrupted at a chosen byte, the host's write lands
// there, and the player must take either the whole old command or nothing,
// and then the whole new one.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/command.h"
#include "fault.h"

namespace {

struct Written {
    int32_t cmd;
    std::string path;
};

// What the host library does for one command: path and cmd first, then the
// new seq with release ordering.
void publish(MusicCtl* ctl, const Written& command)
{
    memset(ctl->path, 0, sizeof ctl->path);
    memcpy(ctl->path, command.path.data(), command.path.size());
    ctl->cmd.store(command.cmd, std::memory_order_relaxed);
    ctl->seq.store(ctl->seq.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

// The host's writes that land in successive copies, one a copy.
struct Host {
    MusicCtl* ctl;
    int at;
    std::vector<Written> writes;
    size_t done;
};

void host_writes(void* context)
{
    Host* host = static_cast<Host*>(context);
    publish(host->ctl, host->writes[host->done++]);
    // A host that keeps writing lands in the next copy too.
    if (host->done < host->writes.size())
        qz_fault_interrupt_copy(host->at, host_writes, host);
}

const Written FIRST = {QZHOST_CMD_PLAY, "music/first.wav"};
const Written SECOND = {QZHOST_CMD_PLAY, "sound/second-and-longer.wav"};
const Written STOP = {0, ""};

class TakeCommand : public ::testing::Test {
protected:
    MusicCtl ctl;
    uint32_t handled = SEQ_NONE;
    Command out;

    void SetUp() override
    {
        handled = SEQ_NONE;
        memset(static_cast<void*>(&ctl), 0, sizeof ctl);
        ctl.magic = CTL_MAGIC;
        ctl.seq = SEQ_NONE;
        publish(&ctl, FIRST);
        memset(&out, '#', sizeof out);
    }

    void TearDown() override { qz_fault_interrupt_copy(0, nullptr, nullptr); }
};

TEST_F(TakeCommand, AnUndisturbedCopyIsTakenOnce)
{
    ASSERT_TRUE(take_command(&ctl, &handled, &out));
    EXPECT_EQ(out.cmd, QZHOST_CMD_PLAY);
    EXPECT_STREQ(out.path, FIRST.path.c_str());
    EXPECT_EQ(handled, 0u) << "the first seq after SEQ_NONE";

    memset(&out, '#', sizeof out);
    EXPECT_FALSE(take_command(&ctl, &handled, &out));
    EXPECT_EQ(out.path[0], '#') << "nothing new, yet the path was copied";
}

TEST_F(TakeCommand, ACommandWrittenDuringTheCopyReplacesItWhole)
{
    struct Case {
        const char* what;
        int at;
        std::vector<Written> writes;
        Written taken;
    } cases[] = {
        {"a new path before the first byte", 0, {SECOND}, SECOND},
        {"a new path mid-copy", 6, {SECOND}, SECOND},
        {"a stop mid-copy", 6, {STOP}, STOP},
        {"a longer path after the old one's end", 200, {SECOND}, SECOND},
        {"the same command again", 3, {FIRST}, FIRST},
        {"a host that writes in three copies running", 4, {SECOND, STOP, FIRST}, FIRST},
        {"a path that fills the field, after the copy's last read", 259, {{QZHOST_CMD_PLAY, std::string(259, 'x')}},
         {QZHOST_CMD_PLAY, std::string(259, 'x')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        uint32_t before = handled;
        Host host = {&ctl, c.at, c.writes, 0};
        qz_fault_interrupt_copy(c.at, host_writes, &host);

        // Each copy that a write lands in is refused and leaves the counter
        // as it was, so the command behind it is not lost.
        for (size_t k = 0; k < c.writes.size(); k++) {
            EXPECT_FALSE(take_command(&ctl, &handled, &out)) << "copy " << k;
            EXPECT_EQ(handled, before) << "copy " << k;
        }
        ASSERT_EQ(host.done, c.writes.size());

        ASSERT_TRUE(take_command(&ctl, &handled, &out));
        EXPECT_EQ(out.cmd, c.taken.cmd);
        EXPECT_EQ(std::string(out.path), c.taken.path);
        EXPECT_EQ(handled, ctl.seq.load());
        EXPECT_FALSE(take_command(&ctl, &handled, &out)) << "the newer command was taken twice";
    }
}

TEST_F(TakeCommand, AWriteOfVolumeOrQuitDuringTheCopyKeepsTheCommand)
{
    qz_fault_interrupt_copy(5, [](void* context) {
        MusicCtl* block = static_cast<MusicCtl*>(context);
        block->volume.store(1234);
        block->quit.store(1);
    }, &ctl);

    ASSERT_TRUE(take_command(&ctl, &handled, &out));
    EXPECT_EQ(out.cmd, QZHOST_CMD_PLAY);
    EXPECT_STREQ(out.path, FIRST.path.c_str());
}

}  // namespace
