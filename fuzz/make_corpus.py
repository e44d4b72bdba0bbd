#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small, meaningful inputs in each target's input layout (see
the comment at the top of fuzz/fuzz_<target>.cpp). Run by hand after a
change of a layout; the files it writes are kept in the repository.
"""

import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def target_dir(name):
    path = os.path.join(CORPUS, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- receive

LIVE = bytes([0x11, 0x64, 0xA5, 0xE6, 0xC8, 0x00])


def dump(fill=255, month=4, day=14, values=None):
    values = values if values is not None else [1200, 0, 845] + [i * 37 % 65536 for i in range(123)]
    body = b"".join(struct.pack("<H", v) for v in values)
    data = bytes([fill, month, day]) + body
    return (data + bytes(255))[:255]


def event(chunk, received="all", p=0, short=None, clear=False):
    """One data event: the flags byte, the chunk length and its bytes."""
    modes = {"all": 0, "zero": 1, "more": 2, "huge": 2, "less": 3}
    flags = modes[received]
    if received == "huge":
        flags |= 0x10
    if short is not None:
        flags |= 0x04
    if clear:
        flags |= 0x08
    length = len(chunk)
    if length > 255:
        assert length % 8 == 0
        flags |= 0x20
        length //= 8
    out = bytes([flags, length])
    if received in ("more", "huge", "less"):
        out += bytes([p])
    if short is not None:
        out += bytes([short])
    return out + chunk


def chunks(data, sizes):
    out, pos, i = [], 0, 0
    while pos < len(data):
        n = sizes[i % len(sizes)]
        out.append(data[pos:pos + n])
        pos += n
        i += 1
    return out


def receive():
    d = target_dir("receive")
    write(d, "live", b"\x00" + event(LIVE))
    write(d, "live_bytewise", b"\x00" + b"".join(event(c) for c in chunks(LIVE, [1])))
    write(d, "live_twice", b"\x00" + event(LIVE[:4]) + event(LIVE[4:] + LIVE[:2]) + event(LIVE[2:]))
    write(d, "live_not_lead_0x11", b"\x00" + event(bytes([0x12]) + LIVE[1:]))
    write(d, "stray_byte_before_live", b"\x00" + event(b"\x00") + event(LIVE))
    write(d, "dump_one_event", b"\x00" + event(dump()))
    write(d, "dump_chunked", b"\x00" + b"".join(event(c) for c in chunks(dump(), [17, 64, 3, 100])))
    write(d, "dump_zero_date", b"\x00" + event(dump(month=0, day=15)))
    write(d, "dump_feb29_no_leap_year", b"\x00" + event(dump(month=2, day=29)))
    write(d, "dump_feb29_leap_year", b"\x01" + event(dump(month=2, day=29)))
    write(d, "dump_year_end_9999", b"\x0a" + event(dump(month=12, day=30)))
    write(d, "dump_fill_0", b"\x00" + event(dump(fill=0)))
    write(d, "dump_fill_3", b"\x00" + event(dump(fill=3)))
    write(d, "overlong_304", b"\x00" + event(bytes(range(256)) + bytes(48)))
    write(d, "received_zero_then_all", b"\x00" + event(LIVE, "zero") + event(b""))
    write(d, "received_more", b"\x00" + event(LIVE, "more", p=40))
    write(d, "received_huge", b"\x00" + event(dump()[:200], "huge", p=0) + event(dump()[200:], "huge", p=255))
    write(d, "received_less", b"\x00" + event(LIVE, "less", p=4) + event(b""))
    write(d, "short_read", b"\x00" + event(LIVE, short=2) + event(b"") + event(b""))
    write(d, "clear_while_collecting", b"\x00" + event(LIVE[:3]) + event(LIVE[3:], clear=True))
    write(d, "queue_2040_bytes", b"\x00" + event(bytes(2040), "zero") + event(b""))


# ---------------------------------------------------------------- text

def text():
    d = target_dir("text")
    crlf = lambda *lines: "".join(l + "\r\n" for l in lines).encode("latin-1")
    write(d, "log_three_days", b"\x00" + crlf("14.04.2002", "1200", "0", "845"))
    write(d, "log_date_only", b"\x00" + crlf("14.04.2002"))
    write(d, "log_empty", b"\x00")
    write(d, "log_abc_line4", b"\x00" + crlf("14.04.2002", "1200", "0", "abc", "7"))
    write(d, "log_empty_last_line", b"\x00" + crlf("14.04.2002", "1200", "845", ""))
    write(d, "log_two_readouts", b"\x00" + crlf("14.04.2002", "1", "2", "30.12.2002", "3"))
    write(d, "log_big_and_negative", b"\x00" + crlf("14.04.2002", "70000", "-5", "2147483647", "-2147483648"))
    write(d, "log_hex_values", b"\x00" + crlf("01.01.2024", "$FF", "0x7FFFFFFF", "-$80000000", "$FFFFFFFF"))
    write(d, "log_31_02", b"\x00" + crlf("31.02.2002", "1"))
    write(d, "log_two_digit_year", b"\x00" + crlf("14.04.02", "5"))
    write(d, "log_year_padded", b"\x00" + crlf("01.01.   1", "5", "6"))
    write(d, "log_lone_cr_lf", b"\x00" + b"14.04.2002\r1\n2\r\n3")
    write(d, "log_time_of_day", b"\x00" + crlf("14.04.2002 12:30:15", "10", "20"))
    write(d, "log_time_alone", b"\x00" + crlf("12", "1", "2"))
    write(d, "log_latin1", b"\x00" + "14.04.2002\r\n\xa012\r\n\xe9\r\n".encode("latin-1"))
    write(d, "us_date", b"\x01" + crlf("4/14/2002", "1"))
    write(d, "us_two_numbers", b"\x01" + crlf("4/14", "1"))
    write(d, "iso_date", b"\x02" + crlf("2002-04-14 08:15", "1"))
    write(d, "blank_separator", b"\x03" + crlf("14 04 2002", "1"))
    write(d, "multichar_separators", b"\x04" + crlf("14. 04. 2002 12 h 30", "1"))
    write(d, "empty_separators", b"\x05" + crlf("4142002", "1"))
    write(d, "dot_dot", b"\x06" + crlf("14.04.2002 12.30.00", "1"))
    write(d, "custom_dashdash_colons", b"\x07" + bytes([2, 2]) + b"--" + bytes([2]) + b"::" + crlf("2002--04--14 1::2::3", "1"))
    write(d, "custom_blank_time", b"\x07" + bytes([0, 1]) + b"/" + bytes([1]) + b" " + crlf("14/04/2002 12 30", "1"))
    write(d, "clock_year_1", b"\x20" + crlf("14.04.02", "1"))
    write(d, "clock_year_9999", b"\x70" + crlf("31.12.99", "1", "2"))
    write(d, "ampm", b"\x01" + crlf("12/31/2002 12:00 AM", "1"))
    write(d, "utf8_text", b"\x08" + "14.04.2002\u202f\r\n\u0661\r\n".encode("utf-8"))


# ---------------------------------------------------------------- settings

def settings():
    d = target_dir("settings")

    def seed(name, content, value=b"COM2", window=True, fail_open=False):
        flags = (1 if window else 0) | (2 if fail_open else 0)
        write(d, name, bytes([flags]) + struct.pack("<H", len(value)) + value + content)

    seed("no_file", b"", b"COM1")
    seed("com3", b"[Comport]\r\nDeviceName=COM3\r\n")
    seed("com3_open_fails", b"[Comport]\r\nDeviceName=COM3\r\n", fail_open=True)
    seed("lower_case", b"[COMPORT]\r\n devicename = com2 \r\n", b"COM4")
    seed("com7", b"[Comport]\r\nDeviceName=COM7\r\n")
    seed("com0", b"[Comport]\r\nDeviceName=COM0\r\n")
    seed("com10", b"[Comport]\r\nDeviceName=COM10\r\n")
    seed("short_name", b"[Comport]\r\nDeviceName=CO\r\n")
    seed("empty_value", b"[Comport]\r\nDeviceName=\r\n")
    seed("high_byte", b"[Comport]\r\nDeviceName=COM\xe9\r\n")
    seed("other_sections",
         b"; settings\r\n[Window]\r\nLeft=10\r\n\r\n[Comport]\r\nBaud=3200\r\n\r\n[Ports]\r\nCOM2=/dev/ttyUSB0\r\n")
    seed("no_key_last_line_open", b"[Comport]\r\nFoo=bar", b"COM3")
    seed("no_section_no_break", b"[Other]\r\nx=1", b"COM3")
    seed("lone_cr_and_lf", b"[Other]\rx=1\n[Comport]\rDeviceName=COM2\n", b"COM1")
    seed("duplicate_sections", b"[Comport]\r\nA=1\r\n[X]\r\n[Comport]\r\nDeviceName=COM4\r\n", b"COM1")
    seed("value_with_equals", b"[Comport]\r\nDeviceName = a=b ; c \r\n", b"x=y")
    seed("section_trailing_text", b"  [ comport ] trailing\r\nDeviceName=COM2\r\n", b"COM3")
    seed("ports_only", b"[Ports]\r\nCOM1=/dev/pts/3\r\nCOM4 = /dev/ttyS0\r\nCOM2=\r\n", b"COM4", window=False)
    seed("long_value", b"[Comport]\r\nDeviceName=" + b"COM4" + b"x" * 2100 + b"\r\n", b"y" * 2047, window=False)


if __name__ == "__main__":
    receive()
    text()
    settings()
