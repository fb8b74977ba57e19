"""The installed Python module: plays FILE into the capture sink DIR until
it holds three loops of LOOP_BYTES, inside the context manager, which must
leave the player ended; a file the player can't play raises the library's
reason and leaves the music playing. scripts/test-install.sh compares the
capture with the file's PCM.
    python3 play_test.py FILE DIR LOOP_BYTES"""

import os
import sys
import time

import qzmusic

wave, sink, loop_bytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.environ["QZMUSIC_WAVE_OUT"] = "capture:" + sink
failures = 0


def check(ok, what):
    global failures
    print(("ok: " if ok else "FAILED: ") + what)
    failures += not ok


info = qzmusic.check_file(wave)
check((info.format, info.sample_rate, info.channels, info.bits_per_sample) == ("WAVE", 44100, 2, 16),
      "check_file describes the file: %s" % info)
missing = os.path.join(sink, "missing.wav")
try:
    qzmusic.check_file(missing)
    check(False, "a missing file raises QzMusicError")
except qzmusic.QzMusicError as error:
    check("missing.wav" in str(error), "a missing file raises the library's reason: %s" % error)

with qzmusic.Player() as player:
    pid = player.pid
    player.set_volume(100)
    player.play(wave)
    capture = os.path.join(sink, "0001.wav")
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and (not os.path.exists(capture) or os.path.getsize(capture) < 3 * loop_bytes + 100):
        time.sleep(0.05)
    try:
        player.play(missing)
        check(False, "a missing file is refused")
    except qzmusic.QzMusicError as error:
        check(player.status().path == wave, "a missing file is refused and the music goes on: %s" % error)
    inside = player
check(not inside._session, "leaving the context closed the session")
check(not os.path.exists("/proc/%d" % pid) or open("/proc/%d/stat" % pid).read().split()[2] == "Z",
      "the player has ended after the context")
print("python: %d failed" % failures)
sys.exit(1 if failures else 0)
