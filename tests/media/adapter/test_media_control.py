#!/usr/bin/python3
"""The now-playing adapter's own rules: the shared identity table, the player choice and the
session record it builds from MPRIS properties."""

import base64
import datetime
import json
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "resources", "now-playing"))

from MediaRemoteAdapter import model  # noqa: E402

READ_AT = datetime.datetime(2026, 12, 14, 10, 0, 0, 250000, tzinfo=datetime.timezone.utc)


class IdentityRule(unittest.TestCase):
    def test_shared_table(self):
        with open(os.path.join(SOURCE, "tests", "fixtures", "media", "identity-cases.json")) as table:
            cases = json.load(table)
        self.assertTrue(cases)
        for case in cases:
            with self.subTest(case["name"]):
                self.assertEqual(model.same_item(case["a"], case["b"]), case["same"])
                self.assertEqual(model.same_item(case["b"], case["a"]), case["same"])


class PlayerChoice(unittest.TestCase):
    def test_choice(self):
        rows = [
            ("latest to start among the playing", [("a", "Playing", 1, 5), ("b", "Playing", 3, 3), ("c", "Paused", 0, 9)], "b"),
            ("most recently active paused", [("a", "Paused", 0, 2), ("b", "Paused", 0, 7), ("c", "Stopped", 0, 9)], "b"),
            ("none without playing or paused", [("a", "Stopped", 0, 1)], None),
            ("no players", [], None),
        ]
        for name, players, expected in rows:
            with self.subTest(name):
                chosen = model.choose([{"name": n, "status": s, "started": st, "active": ac} for n, s, st, ac in players])
                self.assertEqual(chosen["name"] if chosen else None, expected)


class SessionRecord(unittest.TestCase):
    def record(self, metadata=None, desktop=None, name="org.mpris.MediaPlayer2.vlc.instance1234", **player):
        properties = {"PlaybackStatus": "Playing", "Rate": 1.0, "Metadata": metadata or {}}
        properties.update(player)
        return model.session_record(77, name, desktop, properties, player.get("Position", 10_500_000), READ_AT)

    def test_identifiers_and_texts(self):
        record = self.record({"xesam:title": "T", "xesam:artist": ["A", "B"], "mpris:trackid": "/t/1",
                              "mpris:length": 300_000_000})
        self.assertEqual(record["processIdentifier"], 77)
        self.assertEqual(record["bundleIdentifier"], "vlc")
        self.assertEqual(record["title"], "T")
        self.assertEqual(record["artist"], "A, B")
        self.assertEqual(record["contentItemIdentifier"], "/t/1")
        self.assertEqual(record["duration"], 300.0)
        self.assertEqual(record["timestamp"], "2026-12-14T10:00:00Z")
        self.assertAlmostEqual(record["elapsedTime"], 10.25, msg="moved back to the whole second")
        self.assertIs(record["playing"], True)
        self.assertIs(record["prohibitsSkip"], False)
        self.assertEqual(self.record(desktop="org.gnome.Lollypop")["bundleIdentifier"], "org.gnome.Lollypop")
        self.assertNotIn("playerIdentity", record)

    def test_identity_names_the_player(self):
        properties = {"PlaybackStatus": "Playing", "Metadata": {"xesam:title": "T"}}
        for identity, expected in (("Radio Script", "Radio Script"), ("", None), (None, None)):
            with self.subTest(identity=identity):
                record = model.session_record(77, "org.mpris.MediaPlayer2.radio", None, properties, None, READ_AT,
                                              identity)
                self.assertEqual(record.get("playerIdentity"), expected)

    def test_fallbacks(self):
        record = self.record({"xesam:url": "file:///music/Some%20Song.ogg",
                              "mpris:trackid": "/org/mpris/MediaPlayer2/TrackList/NoTrack"},
                             PlaybackStatus="Paused")
        self.assertEqual(record["title"], "Some Song.ogg")
        self.assertNotIn("contentItemIdentifier", record)
        self.assertIs(record["playing"], False)
        self.assertAlmostEqual(record["elapsedTime"], 10.5)
        self.assertEqual(self.record({})["title"], "")

    def test_skip_rules(self):
        rows = [
            ("no control", {"CanControl": False}, True),
            ("nothing to skip or seek", {"CanGoNext": False, "CanGoPrevious": False, "CanSeek": False}, True),
            ("seek only", {"CanGoNext": False, "CanGoPrevious": False, "CanSeek": True}, False),
        ]
        for name, flags, prohibited in rows:
            with self.subTest(name):
                self.assertIs(self.record(**flags)["prohibitsSkip"], prohibited)

    def test_artwork_only_from_small_local_files(self):
        with tempfile.TemporaryDirectory() as folder:
            small = os.path.join(folder, "small.png")
            with open(small, "wb") as out:
                out.write(b"\x89PNG" + b"x" * 100)
            large = os.path.join(folder, "large.png")
            with open(large, "wb") as out:
                out.write(b"x" * (model.ARTWORK_LIMIT + 1))
            exact = os.path.join(folder, "exact.png")
            with open(exact, "wb") as out:
                out.write(b"x" * model.ARTWORK_LIMIT)
            link = os.path.join(folder, "link.png")
            os.symlink(small, link)
            fifo = os.path.join(folder, "fifo")
            os.mkfifo(fifo)
            self.assertEqual(base64.b64decode(model.read_artwork("file://" + small)), b"\x89PNG" + b"x" * 100)
            self.assertIsNotNone(model.read_artwork("file://" + exact))
            for url in ["file://" + large, "file://" + link, "file://" + fifo, "file://" + folder,
                        "https://example.com/a.png", "file://remote-host" + small, None]:
                with self.subTest(url):
                    self.assertIsNone(model.read_artwork(url))

    def test_any_values_give_a_record_json_can_carry(self):
        # Players send what they like; a seeded spread of odd values must never break the stream.
        import random
        oddities = [None, True, 0, -1, 2**70, 1.5, float("nan"), float("inf"), "", "text", "file:///nonexistent",
                    ["a", 3], {"k": "v"}, [], "/org/mpris/MediaPlayer2/TrackList/NoTrack"]
        keys = ["xesam:title", "xesam:artist", "xesam:url", "mpris:trackid", "mpris:length", "mpris:artUrl"]
        flags = ["PlaybackStatus", "Rate", "CanControl", "CanGoNext", "CanGoPrevious", "CanSeek"]
        generator = random.Random(39)
        for _ in range(2000):
            metadata = {key: generator.choice(oddities) for key in keys if generator.random() < 0.7}
            player = {key: generator.choice(oddities) for key in flags if generator.random() < 0.7}
            player["Metadata"] = generator.choice([metadata, metadata, None, "x"])
            record = model.session_record(5, "org.mpris.MediaPlayer2.x", generator.choice([None, "", "app"]),
                                          player, generator.choice(oddities), READ_AT)
            json.dumps(record, allow_nan=False)
            self.assertIsInstance(record["title"], str)
            self.assertIsInstance(record["playing"], bool)


if __name__ == "__main__":
    unittest.main()
