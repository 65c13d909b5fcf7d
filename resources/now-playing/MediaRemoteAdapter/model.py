"""Pure rules of the adapter: the item identity, the player choice and the session record.

Nothing here touches the bus, so the rules are tested on their own.
"""

import base64
import datetime
import math
import os
import stat

NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack"
BUS_PREFIX = "org.mpris.MediaPlayer2."
ARTWORK_LIMIT = 131072


def _item(identity):
    item = identity.get("contentItemIdentifier")
    return item if item else None


def same_item(a, b):
    """The app's rule for "the same item" on two identities (dicts with the record's keys)."""
    if a.get("processIdentifier") != b.get("processIdentifier"):
        return False
    if a.get("bundleIdentifier") != b.get("bundleIdentifier"):
        return False
    item_a, item_b = _item(a), _item(b)
    if item_a is not None and item_b is not None:
        return item_a == item_b
    if item_a is not None or item_b is not None:
        return False
    return a.get("title") == b.get("title") and a.get("artist") == b.get("artist")


def identity_of(session):
    keys = ("processIdentifier", "bundleIdentifier", "contentItemIdentifier", "title", "artist")
    return {key: session[key] for key in keys if key in session}


def choose(players):
    """The player to follow: the latest to start among the playing ones, else the most recently
    active paused one, else None. `players` holds dicts with "status", "started" and "active"."""
    playing = [p for p in players if p["status"] == "Playing"]
    if playing:
        return max(playing, key=lambda p: p["started"])
    paused = [p for p in players if p["status"] == "Paused"]
    if paused:
        return max(paused, key=lambda p: p["active"])
    return None


def bundle_from_bus_name(name):
    suffix = name[len(BUS_PREFIX):] if name.startswith(BUS_PREFIX) else name
    at = suffix.find(".instance")
    return suffix[:at] if at >= 0 else suffix


def _text(value):
    return str(value) if value is not None else None


def _number(value):
    """A finite number, or None: players send all kinds of values, and JSON has no NaN."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        return None
    try:
        number = float(value)
    except OverflowError:
        return None
    return number if math.isfinite(number) else None


def _seconds(microseconds):
    number = _number(microseconds)
    return number / 1e6 if number is not None else None


def read_artwork(url):
    """Base64 of a local artwork file (file:// only, a regular file of at most 128 KiB), else None.
    Nothing is ever fetched from the network."""
    if not isinstance(url, str) or not url.startswith("file://"):
        return None
    from urllib.parse import unquote, urlparse
    parsed = urlparse(url)
    if parsed.netloc not in ("", "localhost"):
        return None
    path = unquote(parsed.path)
    try:
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOFOLLOW | os.O_CLOEXEC)
    except OSError:
        return None
    try:
        info = os.fstat(descriptor)
        if not stat.S_ISREG(info.st_mode) or info.st_size > ARTWORK_LIMIT:
            return None
        data = os.read(descriptor, ARTWORK_LIMIT + 1)
        if len(data) > ARTWORK_LIMIT:
            return None
        return base64.b64encode(data).decode("ascii")
    except OSError:
        return None
    finally:
        os.close(descriptor)


def timestamp_text(moment):
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def session_record(pid, bus_name, desktop_entry, player, position_us, read_at, identity=None):
    """The session record of one player. `player` maps the Player interface's property names to
    plain values; `read_at` is the UTC datetime at which `position_us` was read; `identity` is the
    player's own name (its Identity property), which names it better than the process that runs it
    (an interpreter, for a script)."""
    metadata = player.get("Metadata")
    if not isinstance(metadata, dict):
        metadata = {}
    record = {"processIdentifier": int(pid)}
    if not -2**31 <= record["processIdentifier"] < 2**31:
        raise ValueError("process identifier out of range")
    bundle = desktop_entry if desktop_entry else bundle_from_bus_name(bus_name)
    if bundle:
        record["bundleIdentifier"] = bundle
    if isinstance(identity, str) and identity:
        record["playerIdentity"] = identity
    title = metadata.get("xesam:title")
    if not isinstance(title, str) or not title:
        url = metadata.get("xesam:url")
        if isinstance(url, str) and url:
            from urllib.parse import unquote, urlparse
            title = os.path.basename(unquote(urlparse(url).path))
    record["title"] = title if isinstance(title, str) else ""
    artist = metadata.get("xesam:artist")
    if isinstance(artist, (list, tuple)) and artist:
        record["artist"] = ", ".join(a for a in artist if isinstance(a, str))
    elif isinstance(artist, str) and artist:
        record["artist"] = artist
    track = _text(metadata.get("mpris:trackid"))
    if track and track != NO_TRACK:
        record["contentItemIdentifier"] = track
    length = _seconds(metadata.get("mpris:length"))
    if length is not None and length > 0:
        record["duration"] = length
    rate = _number(player.get("Rate"))
    playing = player.get("PlaybackStatus") == "Playing"
    elapsed = _seconds(position_us)
    if elapsed is not None:
        # The time stamp has whole seconds; move the position back to that second.
        whole = read_at.replace(microsecond=0)
        if playing:
            elapsed -= (rate if rate is not None else 1.0) * (read_at - whole).total_seconds()
        record["elapsedTime"] = max(0.0, elapsed)
        record["timestamp"] = timestamp_text(whole)
    if rate is not None:
        record["playbackRate"] = rate
    record["playing"] = playing
    can_control = player.get("CanControl", True)
    skip_flags = [player.get(name, True) for name in ("CanGoNext", "CanGoPrevious", "CanSeek")]
    record["prohibitsSkip"] = (not can_control) or not any(skip_flags)
    artwork = read_artwork(_text(metadata.get("mpris:artUrl")))
    if artwork is not None:
        record["artworkData"] = artwork
    return record


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)
