"""The harness's own pieces that need no wine."""
import os
import threading
import time

from harness.wine import read_display_number


def test_display_number_is_read_through_its_newline():
    # Xvfb writes the digits and the newline apart; a reader that stops at the digits closes the pipe
    # under the second write, and Xvfb dies of it.
    read_end, write_end = os.pipe()
    os.write(write_end, b"12")
    # Set before the newline goes in: a reader that returns while this is unset returned without it.
    newline_coming = threading.Event()

    def finish():
        time.sleep(0.2)
        newline_coming.set()
        os.write(write_end, b"\n")

    writer = threading.Thread(target=finish)
    writer.start()
    try:
        assert read_display_number(read_end, time.monotonic() + 10) == "12"
        assert newline_coming.is_set()
    finally:
        writer.join()
        os.close(read_end)
        os.close(write_end)


def test_display_number_missing_or_cut_gives_none():
    cases = [(b"", "nothing, then the end"), (b"3", "digits, then the end"), (b"x\n", "no digits")]
    for written, what in cases:
        read_end, write_end = os.pipe()
        os.write(write_end, written)
        os.close(write_end)
        try:
            assert read_display_number(read_end, time.monotonic() + 5) is None, what
        finally:
            os.close(read_end)
