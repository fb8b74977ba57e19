"""The Python module against the host library of the build: its records
checked against the library's own layout (and the check shown to catch a
drift), every field of the state and of a file's description, the library's
reasons raised, and arguments the C interface can't hold refused. Sound goes
into an unpaced capture sink; the decode cache is a folder of the test's.
    python3 module_test.py PLAYER WORKDIR"""

import ctypes
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import unittest
import wave

PLAYER, WORK = sys.argv[1], sys.argv[2]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)
os.environ["XDG_CACHE_HOME"] = os.path.join(WORK, "cache")
os.environ["QZMUSIC_WAVE_OUT"] = "capture-fast:" + os.path.join(WORK, "sink")

import qzmusic  # noqa: E402  (after the environment that the library reads)

FRAMES = 22050


def make_files():
    """Half a second of a stereo 44.1 kHz 16-bit tone as WAVE, and the same
    through oggenc."""
    path = os.path.join(WORK, "tone.wav")
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(b"".join(struct.pack("<hh", (i * 37) % 8000 - 4000, (i * 53) % 6000 - 3000)
                                 for i in range(FRAMES)))
    ogg = os.path.join(WORK, "tone.ogg")
    subprocess.run(["oggenc", "-Q", "-o", ogg, path], check=True)
    return path, ogg


WAV, OGG = make_files()


def until(condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    return condition()


def snake(name):
    return re.sub(r"([A-Z])", lambda m: "_" + m.group(1).lower(), name)


def altered(structure, change):
    """A copy of STRUCTURE's fields with CHANGE applied to their list."""
    return type("Altered", (ctypes.Structure,), {"_fields_": change(list(structure._fields_))})


def replace(name, kind):
    return lambda fields: [(n, kind if n == name else k) for n, k in fields]


class Layout(unittest.TestCase):
    DRIFTS = [
        # record, structure, the change, what the error must name
        ("qzhost_status", qzmusic._Status, replace("path", ctypes.c_char * 1020), "qzhost_status.path"),
        ("qzhost_status", qzmusic._Status, lambda f: [x for x in f if x[0] != "decoding"], "qzhost_status.volume"),
        ("qzhost_status", qzmusic._Status, lambda f: [(n.lower(), k) for n, k in f], "no field playerpid"),
        ("qzhost_status", qzmusic._Status, lambda f: f[:-1], "qzhost_status is 1316 bytes in the library"),
        ("qzhost_file_info", qzmusic._FileInfo, replace("frames", ctypes.c_uint32), "qzhost_file_info.frames"),
        ("qzhost_file_info", qzmusic._FileInfo, replace("seconds", ctypes.c_float), "qzhost_file_info.seconds"),
        ("qzhost_file_info", qzmusic._FileInfo, lambda f: f + [("extra", ctypes.c_int32)], "no field extra"),
    ]

    def test_the_records_match_the_library(self):
        for record, structure in (("qzhost_status", qzmusic._Status), ("qzhost_file_info", qzmusic._FileInfo)):
            qzmusic._check_layout(record, structure)
            self.assertEqual(qzmusic._library_layout(record, None)[1], ctypes.sizeof(structure))
            self.assertIsNone(qzmusic._library_layout(record, "noSuchField"))
        self.assertIsNone(qzmusic._library_layout("qzhost_nothing", None))

    def test_a_drift_is_caught_naming_the_field(self):
        for record, structure, change, named in self.DRIFTS:
            with self.subTest(named=named):
                with self.assertRaises(ImportError) as caught:
                    qzmusic._check_layout(record, altered(structure, change))
                self.assertIn(named, str(caught.exception))

    def test_the_import_refuses_a_drifted_copy(self):
        """The module's own source with one field narrowed: importing it
        fails, naming the field."""
        package = os.path.join(WORK, "drifted", "qzmusic")
        os.makedirs(package)
        with open(qzmusic.__file__) as source:
            text = source.read()
        self.assertIn('("lastCode", ctypes.c_int32)', text)
        with open(os.path.join(package, "__init__.py"), "w") as copy:
            copy.write(text.replace('("lastCode", ctypes.c_int32)', '("lastCode", ctypes.c_int16)'))
        done = subprocess.run([sys.executable, "-c", "import qzmusic"], capture_output=True, text=True,
                              env=dict(os.environ, PYTHONPATH=os.path.dirname(package)))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("ImportError: qzmusic: qzhost_status.lastCode is at offset 32, 4 bytes, in the library, "
                      "but at offset 32, 2 bytes, in this module", done.stderr)

    def test_every_field_is_an_attribute_and_documented(self):
        for structure, public in ((qzmusic._Status, qzmusic.Status), (qzmusic._FileInfo, qzmusic.FileInfo)):
            for name, _ in structure._fields_:
                with self.subTest(field=name):
                    self.assertIn(snake(name), public.__slots__)
                    self.assertRegex(public.__doc__, r"\n    %s " % snake(name))
            self.assertEqual(len(public.__slots__), len(structure._fields_))


class Files(unittest.TestCase):
    def test_check_file_fills_every_field(self):
        wav = qzmusic.check_file(WAV)
        self.assertEqual((wav.format, wav.sample_rate, wav.channels, wav.bits_per_sample, wav.decoded, wav.frames),
                         ("WAVE", 44100, 2, 16, False, FRAMES))
        self.assertAlmostEqual(wav.seconds, 0.5)
        self.assertEqual(wav.warning, "")
        ogg = qzmusic.check_file(OGG)
        self.assertEqual((ogg.format, ogg.sample_rate, ogg.channels, ogg.bits_per_sample, ogg.decoded),
                         ("Ogg Vorbis", 44100, 2, 16, True))
        self.assertIn(ogg.frames, (0, FRAMES))
        self.assertTrue(str(ogg).startswith("Ogg Vorbis, 44100 Hz, stereo"), str(ogg))

    def test_the_librarys_reasons_are_raised(self):
        missing = os.path.join(WORK, "missing.ogg")
        text = os.path.join(WORK, "notes.txt")
        with open(text, "w") as out:
            out.write("notes\n")
        for call, path in ((qzmusic.check_file, missing), (qzmusic.check_file, text), (qzmusic.check_file, WORK),
                           (qzmusic.prepare, missing), (qzmusic.check_output, missing)):
            with self.subTest(call=call.__name__, path=path):
                with self.assertRaises(qzmusic.QzMusicError) as caught:
                    call(path)
                self.assertIn(os.path.basename(path), str(caught.exception))

    def test_prepare_reports_progress_then_plays_from_the_cache(self):
        fractions = []
        qzmusic.prepare(OGG, fractions.append)
        self.assertEqual(fractions, sorted(fractions))
        self.assertTrue(all(0.0 <= f <= 1.0 for f in fractions), fractions)
        cached = [os.path.join(d, f) for d, _, files in os.walk(os.environ["XDG_CACHE_HOME"]) for f in files]
        self.assertTrue(cached, "nothing in the cache after prepare")
        qzmusic.prepare(WAV, fractions.append)

    def test_an_exception_of_the_progress_is_raised_after_the_decode(self):
        other = os.path.join(WORK, "other.ogg")
        subprocess.run(["oggenc", "-Q", "-q", "2", "-o", other, WAV], check=True)

        def refuse(_fraction):
            raise KeyError("from the callback")
        with self.assertRaises(KeyError):
            qzmusic.prepare(other, refuse)

    def test_check_output_asks_the_players_sink(self):
        qzmusic.check_output(WAV, PLAYER)
        os.environ["QZMUSIC_WAVE_OUT"] = "nowhere"
        try:
            with self.assertRaises(qzmusic.QzMusicError):
                qzmusic.check_output(WAV, PLAYER)
        finally:
            os.environ["QZMUSIC_WAVE_OUT"] = "capture-fast:" + os.path.join(WORK, "sink")

    def test_version(self):
        self.assertRegex(qzmusic.version(), r"^2\.\d+\.\d+$")


class Session(unittest.TestCase):
    def setUp(self):
        self.player = qzmusic.Player(PLAYER)

    def tearDown(self):
        self.player.close()

    def test_the_state_after_each_call(self):
        player = self.player
        start = player.status()
        self.assertEqual((start.running, start.playing, start.decoding, start.volume, start.restarts, start.gave_up,
                          start.last_end, start.last_code, start.path, start.reason),
                         (True, False, False, 100, 0, False, qzmusic.End.NONE, 0, "", ""))
        self.assertEqual(start.player_pid, player.pid)
        self.assertTrue(os.path.exists("/proc/%d" % start.player_pid))
        player.set_gain(0.25)
        self.assertEqual(player.status().volume, 25)
        player.play(OGG)
        playing = until(lambda: (lambda s: s if s.playing and not s.decoding else None)(player.status()))
        self.assertEqual(playing.path, OGG)
        with self.assertRaises(qzmusic.QzMusicError):
            player.play(os.path.join(WORK, "missing.wav"))
        self.assertEqual(player.status().path, OGG, "a refused play left the music playing")
        player.stop()
        stopped = player.status()
        self.assertEqual((stopped.playing, stopped.path), (False, ""))

    def test_a_killed_player_is_told_and_replaced(self):
        player = self.player
        player.set_volume(60)
        player.play(WAV)
        first = player.pid
        os.kill(first, signal.SIGKILL)
        after = until(lambda: (lambda s: s if s.restarts == 1 and s.running else None)(player.status()))
        self.assertIsNotNone(after, "no restart after a kill")
        self.assertEqual((after.last_end, after.last_code, after.volume, after.path, after.gave_up),
                         (qzmusic.End.SIGNAL, signal.SIGKILL, 60, WAV, False))
        self.assertNotIn(after.player_pid, (0, first))
        self.assertTrue(after.reason)

    def test_arguments_the_interface_cant_hold_are_refused(self):
        player = self.player
        player.set_volume(40)
        cases = [
            (player.set_volume, 2**31, ValueError),
            (player.set_volume, -2**31 - 1, ValueError),
            (player.set_volume, 2**32 + 40, ValueError),
            (player.set_volume, 101, qzmusic.QzMusicError),
            (player.set_volume, -1, qzmusic.QzMusicError),
            (player.set_volume, 40.0, TypeError),
            (player.set_gain, float("nan"), qzmusic.QzMusicError),
            (player.set_gain, 1.5, qzmusic.QzMusicError),
            (player.set_gain, -0.01, qzmusic.QzMusicError),
            (player.close, -1, ValueError),
            (player.close, float("nan"), ValueError),
            (player.close, 2**32 / 1000 + 1, ValueError),
            (player.play, WAV + "\0.ogg", ValueError),
        ]
        for call, argument, error in cases:
            with self.subTest(call=call.__name__, argument=argument):
                self.assertRaises(error, call, argument)
        state = player.status()
        self.assertEqual((state.volume, state.running, state.playing), (40, True, False))

    def test_close_ends_the_player_and_the_session(self):
        player = self.player
        pid = player.pid
        player.close(0.5)
        self.assertTrue(until(lambda: not os.path.exists("/proc/%d" % pid) or
                              open("/proc/%d/stat" % pid).read().split()[2] == "Z", 2.0))
        with self.assertRaises(qzmusic.QzMusicError):
            player.play(WAV)
        player.close()


class DefaultPlayer(unittest.TestCase):
    """The module laid out as an install under a prefix of the test's, with
    a copy of the player in its bin/ (the player's library folder linked
    beside it): Player() starts that copy whether the library lies in the
    same prefix (the library's own default finds it) or elsewhere with no
    player near it (the module's DEFAULT_PLAYER)."""

    def setUp(self):
        self.prefix = os.path.join(WORK, "prefix")
        shutil.rmtree(self.prefix, ignore_errors=True)
        module = os.path.join(self.prefix, "lib", "python3", "dist-packages", "qzmusic")
        os.makedirs(module)
        shutil.copy(qzmusic.__file__, os.path.join(module, "__init__.py"))
        self.path = os.path.dirname(module)
        self.player = os.path.join(self.prefix, os.path.relpath(qzmusic.DEFAULT_PLAYER, qzmusic._PREFIX))
        os.makedirs(os.path.dirname(self.player))
        shutil.copy(PLAYER, self.player)
        real = os.path.dirname(os.path.realpath(PLAYER))
        os.symlink(os.path.normpath(os.path.join(real, "..", "lib", "qzmusic")),
                   os.path.join(self.prefix, "lib", "qzmusic"))
        with open("/proc/self/maps") as maps:
            self.library = next(line.split()[-1] for line in maps if "/libqzhost.so" in line)

    def started(self, library_dir):
        """The program of the player that Player() starts, the library
        copied into LIBRARY_DIR and found there."""
        os.makedirs(library_dir, exist_ok=True)
        shutil.copy(self.library, os.path.join(library_dir, "libqzhost.so.2"))
        script = ("import os, qzmusic\n"
                  "with qzmusic.Player() as p:\n"
                  "    print(os.readlink('/proc/%d/exe' % p.pid))\n")
        environment = dict(os.environ, PYTHONPATH=self.path, LD_LIBRARY_PATH=library_dir)
        done = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.strip()

    def test_the_library_of_the_same_prefix_finds_it(self):
        library_dir = os.path.dirname(os.path.join(self.prefix, os.path.relpath(qzmusic._LIBRARY, qzmusic._PREFIX)))
        self.assertEqual(self.started(library_dir), self.player)

    def test_a_library_elsewhere_falls_back_to_the_modules_prefix(self):
        taken = [p for p in ("/usr/bin/qzmusic", "/usr/local/bin/qzmusic") if os.path.exists(p)]
        if taken:
            self.skipTest("the library's default would find %s first" % taken[0])
        self.assertEqual(self.started(os.path.join(WORK, "elsewhere", "lib")), self.player)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
