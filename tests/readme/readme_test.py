"""The README's code blocks and the examples, built and run as a game
developer would: each block marked with "<!-- test: c|cpp|python -->" on
the line before its fence is compiled (C99 and C++11, warnings as errors)
against the build's header and shared library, or run by Python with the
build's module laid out as an install; each then plays an Ogg file made by
oggenc, with the player beside the program as a game ships it, into an
unpaced capture sink. A program must end with 0, say that it plays, and
leave sound in the capture.
    python3 readme_test.py README INCLUDE LIBRARY PLAYER MODULE LIBDIR EXAMPLES WORK CC CXX"""

import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import wave

README, INCLUDE, LIBRARY, PLAYER, MODULE, LIBDIR, EXAMPLES, WORK, CC, CXX = sys.argv[1:11]
shutil.rmtree(WORK, ignore_errors=True)
os.makedirs(WORK)


def blocks(text):
    """{language: code} of the marked blocks; a language marked twice is an
    error, so that no block goes untested."""
    found = {}
    for language, code in re.findall(r"<!-- test: (\w+) -->\n```\w*\n(.*?)\n```", text, re.S):
        if language in found:
            raise ValueError("two README blocks marked %s" % language)
        found[language] = code + "\n"
    return found


def make_ogg(path):
    """A second of a stereo 44.1 kHz tone, through oggenc."""
    source = path + ".wav"
    with wave.open(source, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(44100)
        out.writeframes(b"".join(struct.pack("<hh", (i * 41) % 9000 - 4500, (i * 29) % 7000 - 3500)
                                 for i in range(44100)))
    subprocess.run(["oggenc", "-Q", "-o", path, source], check=True)


def ship_player(bin):
    """Links in BIN to the player, and beside BIN to its library folder
    (lib/qzmusic: the wave output library and the decoder), as an install
    lays them out: the player finds its own library from where it really
    is, the host library finds the decoder from the player's path."""
    real = os.path.dirname(os.path.realpath(PLAYER))
    os.symlink(os.path.join(real, "qzmusic"), os.path.join(bin, "qzmusic"))
    lib = os.path.join(os.path.dirname(bin), "lib")
    os.makedirs(lib, exist_ok=True)
    os.symlink(os.path.normpath(os.path.join(real, "..", "lib", "qzmusic")), os.path.join(lib, "qzmusic"))


def game_folder(name):
    """A game laid out as it ships on Linux: its program in bin/ with the
    player beside it, and the music in the folder it runs in, bin/."""
    folder = os.path.join(WORK, name, "bin")
    os.makedirs(folder)
    ship_player(folder)
    shutil.copy(OGG, os.path.join(folder, "theme.ogg"))
    return folder


def python_prefix():
    """The module, its library and the player laid out as an install under a
    prefix of the test's, as the python3-qzmusic package puts them."""
    prefix = os.path.join(WORK, "prefix")
    module = os.path.join(prefix, "lib", "python3", "dist-packages", "qzmusic")
    os.makedirs(module)
    shutil.copy(MODULE, os.path.join(module, "__init__.py"))
    os.makedirs(os.path.join(prefix, LIBDIR), exist_ok=True)
    os.symlink(os.path.realpath(LIBRARY), os.path.join(prefix, LIBDIR, "libqzhost.so.2"))
    os.makedirs(os.path.join(prefix, "bin"))
    ship_player(os.path.join(prefix, "bin"))
    return os.path.dirname(module)


OGG = os.path.join(WORK, "theme.ogg")
make_ogg(OGG)
with open(README, encoding="utf-8") as readme:
    BLOCKS = blocks(readme.read())
PYTHONPATH = python_prefix()


def captured_frames(sink):
    """The frames of 16-bit stereo 44.1 kHz sound in the sink's first
    capture."""
    with wave.open(os.path.join(sink, "0001.wav")) as capture:
        assert (capture.getframerate(), capture.getnchannels(), capture.getsampwidth()) == (44100, 2, 2)
        return capture.getnframes()


class Runs(unittest.TestCase):
    def compile(self, compiler, flags, source, folder):
        program = os.path.join(folder, "game")
        done = subprocess.run([compiler] + flags + ["-Wall", "-Wextra", "-Werror", "-pedantic", "-I", INCLUDE,
                                                    "-o", program, source, LIBRARY,
                                                    "-Wl,-rpath," + os.path.dirname(os.path.realpath(LIBRARY))],
                              capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return program

    def plays(self, command, folder, python=False):
        sink = os.path.join(folder, "sink")
        environment = dict(os.environ, QZMUSIC_WAVE_OUT="capture-fast:" + sink,
                           XDG_CACHE_HOME=os.path.join(folder, "cache"))
        environment.pop("LD_LIBRARY_PATH", None)
        if python:
            environment["PYTHONPATH"] = PYTHONPATH
        done = subprocess.run(command, cwd=folder, env=environment, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotIn("no music", done.stdout + done.stderr)
        self.assertRegex(done.stdout, r"playing .*theme\.ogg")
        self.assertGreater(captured_frames(sink), 0)
        return done.stdout

    def snippet(self, language, name):
        self.assertIn(language, BLOCKS, "the README has no block marked %s" % language)
        folder = game_folder(name)
        source = os.path.join(folder, name)
        with open(source, "w") as out:
            out.write(BLOCKS[language])
        return folder, source

    def test_readme_c(self):
        folder, source = self.snippet("c", "game.c")
        self.plays([self.compile(CC, ["-std=c99"], source, folder)], folder)

    def test_readme_cpp(self):
        folder, source = self.snippet("cpp", "game.cpp")
        self.plays([self.compile(CXX, ["-std=c++11"], source, folder)], folder)

    def test_readme_python(self):
        folder, source = self.snippet("python", "game.py")
        self.plays([sys.executable, source], folder, python=True)

    def test_example_c(self):
        folder = game_folder("example-c")
        program = self.compile(CC, ["-std=c99"], os.path.join(EXAMPLES, "play.c"), folder)
        output = self.plays([program, "theme.ogg", "1", "80"], folder)
        self.assertIn("Ogg Vorbis, 44100 Hz, stereo", output)
        self.assertRegex(output, r"player running \(pid \d+\), playing, volume 80%, 0 restarts")

    def test_example_python(self):
        folder = game_folder("example-python")
        output = self.plays([sys.executable, os.path.join(EXAMPLES, "play.py"), "theme.ogg", "1", "80"], folder,
                            python=True)
        self.assertIn("Ogg Vorbis, 44100 Hz, stereo", output)
        self.assertRegex(output, r"Status\(running=True, .*playing=True, decoding=False, volume=80")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
