"""MPRIS players on the session bus: the stream of sessions and the transport commands."""

import json
import signal
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

from . import model

OBJECT_PATH = "/org/mpris/MediaPlayer2"
ROOT_INTERFACE = "org.mpris.MediaPlayer2"
PLAYER_INTERFACE = "org.mpris.MediaPlayer2.Player"
PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties"
CALL_TIMEOUT = 2.0

EXIT_FAILURE = 1
EXIT_ITEM_CHANGED = 3


def plain(value):
    """A D-Bus value as plain Python (dbus.Boolean is an int otherwise)."""
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Double,)):
        return float(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.UInt16, dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64)):
        return int(value)
    if isinstance(value, (list, tuple, dbus.Array, dbus.Struct)):
        return [plain(item) for item in value]
    if isinstance(value, (dict, dbus.Dictionary)):
        return {str(key): plain(item) for key, item in value.items()}
    return value


class Players:
    """The MPRIS players on the bus, with when each last started playing and was last active."""

    def __init__(self, bus):
        self.bus = bus
        self.players = {}
        self.counter = 0
        self.daemon = bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")

    def _tick(self):
        self.counter += 1
        return self.counter

    def _properties(self, name):
        return dbus.Interface(self.bus.get_object(name, OBJECT_PATH, introspect=False), PROPERTIES_INTERFACE)

    def scan(self):
        for name in self.daemon.ListNames(dbus_interface="org.freedesktop.DBus", timeout=CALL_TIMEOUT):
            if str(name).startswith(model.BUS_PREFIX):
                self.add(str(name))

    def add(self, name, owner=None):
        try:
            if owner is None:
                owner = str(self.daemon.GetNameOwner(name, dbus_interface="org.freedesktop.DBus", timeout=CALL_TIMEOUT))
            status = str(self._properties(name).Get(PLAYER_INTERFACE, "PlaybackStatus", timeout=CALL_TIMEOUT))
        except dbus.DBusException:
            status = "Stopped"
        tick = self._tick()
        self.players[name] = {"name": name, "owner": owner, "status": status,
                              "started": tick if status == "Playing" else 0, "active": tick}

    def remove(self, name):
        self.players.pop(name, None)

    def names_of(self, owner):
        return [p["name"] for p in self.players.values() if p["owner"] == owner]

    def changed(self, name, status=None):
        player = self.players.get(name)
        if player is None:
            return
        tick = self._tick()
        if status is not None and status != player["status"]:
            if status == "Playing":
                player["started"] = tick
            player["status"] = status
        player["active"] = tick

    def ranked(self):
        """Players in the order of the choice: the chosen one first."""
        rest = list(self.players.values())
        order = []
        while True:
            best = model.choose(rest)
            if best is None:
                return order
            order.append(best)
            rest.remove(best)

    def session(self, name):
        """The session record of one player; raises dbus.DBusException when it cannot be read."""
        properties = self._properties(name)
        pid = self.daemon.GetConnectionUnixProcessID(name, dbus_interface="org.freedesktop.DBus", timeout=CALL_TIMEOUT)
        player = plain(properties.GetAll(PLAYER_INTERFACE, timeout=CALL_TIMEOUT))
        read_at = model.utc_now()
        try:
            desktop_entry = str(properties.Get(ROOT_INTERFACE, "DesktopEntry", timeout=CALL_TIMEOUT))
        except dbus.DBusException:
            desktop_entry = None
        try:
            identity = str(properties.Get(ROOT_INTERFACE, "Identity", timeout=CALL_TIMEOUT))
        except dbus.DBusException:
            identity = None
        return model.session_record(int(pid), name, desktop_entry, player, player.get("Position"), read_at,
                                    identity), player


def _session_bus():
    try:
        return dbus.SessionBus()
    except dbus.DBusException:
        return None


def run_stream():
    DBusGMainLoop(set_as_default=True)
    bus = _session_bus()
    if bus is None:
        return EXIT_FAILURE
    players = Players(bus)
    loop = GLib.MainLoop()
    outcome = {"status": 0}

    def report():
        session = None
        for player in players.ranked():
            try:
                session, _ = players.session(player["name"])
                break
            except (dbus.DBusException, ValueError, TypeError):
                # A player that cannot be read, or sends values no session can carry, is passed over.
                continue
        line = json.dumps({"type": "data", "payload": session}, ensure_ascii=False, separators=(",", ":"))
        try:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()
        except (BrokenPipeError, OSError):
            loop.quit()
        return False

    def on_properties(interface, changed, invalidated, sender=None):
        status = changed.get("PlaybackStatus") if interface == PLAYER_INTERFACE else None
        for name in players.names_of(str(sender)):
            players.changed(name, str(status) if status is not None else None)
        report()

    def on_seeked(position, sender=None):
        for name in players.names_of(str(sender)):
            players.changed(name)
        report()

    def on_owner(name, old_owner, new_owner):
        name = str(name)
        if not name.startswith(model.BUS_PREFIX):
            return
        if new_owner:
            players.add(name, str(new_owner))
        else:
            players.remove(name)
        report()

    def on_refresh():
        report()
        return True

    def on_terminate():
        loop.quit()
        return False

    bus.add_signal_receiver(on_properties, "PropertiesChanged", PROPERTIES_INTERFACE, path=OBJECT_PATH,
                            sender_keyword="sender")
    bus.add_signal_receiver(on_seeked, "Seeked", PLAYER_INTERFACE, path=OBJECT_PATH, sender_keyword="sender")
    bus.add_signal_receiver(on_owner, "NameOwnerChanged", "org.freedesktop.DBus", bus_name="org.freedesktop.DBus")
    bus.call_on_disconnection(lambda connection: (outcome.update(status=EXIT_FAILURE), loop.quit()))
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, on_refresh)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, on_terminate)
    try:
        players.scan()
    except dbus.DBusException:
        return EXIT_FAILURE
    report()
    loop.run()
    return outcome["status"]


def _perform(bus, name, player, action, environment):
    target = dbus.Interface(bus.get_object(name, OBJECT_PATH, introspect=False), PLAYER_INTERFACE)
    if action == "play":
        target.Play(timeout=CALL_TIMEOUT)
    elif action == "pause":
        target.Pause(timeout=CALL_TIMEOUT)
    elif action == "next":
        target.Next(timeout=CALL_TIMEOUT)
    elif action == "previous":
        target.Previous(timeout=CALL_TIMEOUT)
    elif action == "seek":
        position = float(environment["QZ_MEDIA_POSITION"])
        if position != position or position < 0:
            raise ValueError("position")
        microseconds = int(round(position * 1e6))
        track = (player.get("Metadata") or {}).get("mpris:trackid")
        path = None
        if track and track != model.NO_TRACK:
            try:
                path = dbus.ObjectPath(track)
            except (TypeError, ValueError):
                path = None
        if path is not None:
            target.SetPosition(path, dbus.Int64(microseconds), timeout=CALL_TIMEOUT)
        else:
            current = int(player.get("Position") or 0)
            target.Seek(dbus.Int64(microseconds - current), timeout=CALL_TIMEOUT)
    else:
        raise ValueError("action")


def run_command(environment):
    action = environment.get("QZ_MEDIA_ACTION", "")
    try:
        expected = json.loads(environment.get("QZ_MEDIA_EXPECTED", ""))
        if not isinstance(expected, dict):
            return EXIT_FAILURE
    except ValueError:
        return EXIT_FAILURE
    bus = _session_bus()
    if bus is None:
        return EXIT_FAILURE
    try:
        players = Players(bus)
        players.scan()
        ranked = players.ranked()
        if not ranked:
            return EXIT_ITEM_CHANGED
        # A fresh process does not know which player started last: among the players that share
        # the first rank, the one with the expected item is taken.
        first = ranked[0]
        peers = [p for p in ranked if p["status"] == first["status"]] if first["status"] == "Playing" else [first]
        for candidate in peers:
            session, player = players.session(candidate["name"])
            if model.same_item(model.identity_of(session), expected):
                _perform(bus, candidate["name"], player, action, environment)
                return 0
        return EXIT_ITEM_CHANGED
    except (dbus.DBusException, KeyError, ValueError, TypeError):
        return EXIT_FAILURE
