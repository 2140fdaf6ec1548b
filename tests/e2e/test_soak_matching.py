"""The soak's verdict on what the observer saw, without wine: the cases where a monitor that loses, doubles
or runs on must be told apart from one that works."""
import pytest

from soak import Exact, Repeat, match, tap

A, B, M = 0x41, 0x42, 0x4D


def seen(*keys):
    """Observer events (tick, vk, up) for a list of (vk, up)."""
    return [(i, vk, up) for i, (vk, up) in enumerate(keys)]


HOLD = Repeat(tap(M), 1, 3, "held macro")
TOGGLE = Repeat(tap(M), 0, 3, "toggled macro")


@pytest.mark.parametrize("segments, observed, status, result", [
    # Exact keys: all there, not yet there, a key lost or doubled.
    ([Exact(tap(A) + tap(B), "keys")], tap(A) + tap(B), "ok", []),
    ([Exact(tap(A) + tap(B), "keys")], tap(A) + [(B, False)], "short", None),
    ([Exact(tap(A) + tap(B), "keys")], tap(B), "bad", "keys: expected 41v 41^ 42v 42^"),
    ([Exact(tap(A), "keys"), Exact(tap(B), "closing")], tap(A) + tap(A) + tap(B), "bad", "closing: expected 42v"),
    # A repeat: whole plays between its bounds, then what ends it.
    ([HOLD, Exact(tap(B), "closing")], tap(M) * 2 + tap(B), "ok", [2]),
    ([HOLD, Exact(tap(B), "closing")], tap(B), "bad", "held macro: 0 plays"),
    ([TOGGLE, Exact(tap(B), "closing")], tap(B), "ok", [0]),
    ([HOLD, Exact(tap(B), "closing")], tap(M) * 4 + tap(B), "bad", "held macro: 4 plays"),
    # A play cut short, or another key inside a play.
    ([HOLD, Exact(tap(B), "closing")], tap(M) + [(M, False)] + tap(M) + tap(B), "bad", "play cut short"),
    # Plays still coming: no verdict until what follows them is there.
    ([HOLD, Exact(tap(B), "closing")], tap(M) * 2, "short", None),
    ([HOLD, Exact(tap(B), "closing")], tap(M) + [(M, False)], "short", None),
], ids=["exact", "exact-waiting", "key-lost", "key-doubled", "plays", "no-play", "toggle-none", "too-many-plays",
        "play-cut", "plays-coming", "play-half-seen"])
def test_match(segments, observed, status, result):
    """RESULT: the plays counted when the match is whole, the start of the reason when it is not."""
    got = match(segments, seen(*observed), 0)
    assert got[0] == status, got
    if status == "ok":
        assert got[1] == len(observed) and got[2] == result
    if status == "bad":
        assert result in got[1], got[1]


def test_match_starts_after_what_is_accounted_for():
    observed = seen(*(tap(A) + tap(M) + tap(B)))
    assert match([HOLD, Exact(tap(B), "closing")], observed, 2) == ("ok", 6, [1])
