#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/ from the shipped descriptors and
from a few hand-made cases per target; each file's name says
what it holds. The layouts are the ones described at the top of each target's
source. Run from anywhere: python3 fuzz/make_seeds.py"""
import pathlib
import random
import shutil
import struct

top = pathlib.Path(__file__).resolve().parent.parent
corpus = top / "fuzz" / "corpus"


def put(target, name, data):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data if isinstance(data, bytes) else data.encode())


# --- descriptor_fuzz: the shipped descriptors and variations of them --------------
shipped = (top / "resources/descriptors/variant0.xml").read_text()
for target in ("descriptor_fuzz", "fault_script_fuzz"):
    (corpus / target).mkdir(parents=True, exist_ok=True)
for v in (0, 1):
    shutil.copy(top / f"resources/descriptors/variant{v}.xml", corpus / "descriptor_fuzz" / f"shipped-variant{v}.xml")
section = ('<section binStartAddr="0x000000" size="0x20000" mcuStartAddr="0x000000" vidAddr="0x1FFF0" verLen="2" '
           'pidAddr="0x1FFF2" verAddr="0x1FFF6" checksumAddr="0x1FFFE"/>')
variations = {
    "two-sections.xml": shipped.replace(section, section.replace('size="0x20000"', 'size="0x10000"') + "\n    " +
                                        section.replace('binStartAddr="0x000000" size="0x20000"',
                                                        'binStartAddr="0x010000" size="0x0FFF0"')),
    "section-past-end.xml": shipped.replace('size="0x20000" mcu', 'size="0x20010" mcu'),
    "version-too-long.xml": shipped.replace('verLen="2"', 'verLen="30"'),
    "hex-overflow.xml": shipped.replace('vidAddr="0x1FFF0"', 'vidAddr="0x1FFFFFFFF0"'),
    "debug-below-limits.xml": shipped.replace("<timeout>3000", "<timeout>5").replace("<retryCount>3", "<retryCount>0"),
    "no-section.xml": shipped.replace(section, ""),
    "not-closed.xml": shipped[: len(shipped) // 2],
    # Bytes the declared encoding can't convert: libxml2 reports them past the
    # parse options (the loader must keep them off standard error).
    "undecodable-shift-jis.xml": shipped.encode().replace(b'encoding="UTF-8"?>',
                                                         b'encoding="SHIFT_JIS"?><!-- \x81\xff\xfe\x80 -->'),
}
for name, text in variations.items():
    put("descriptor_fuzz", name, text)

# --- fault_script_fuzz: the documented example, one script per action, errors -----
put("fault_script_fuzz", "erase-refused-twice.txt", "erase refuse x2\n")
put("fault_script_fuzz", "data-silent-once.txt", "# the first data report gets no reply\ndata silent\n")
put("fault_script_fuzz", "vanish-mid-download.txt", "variant 1\nany#300 vanish\n")
put("fault_script_fuzz", "start-refused-always.txt", "start refuse always\n")
put("fault_script_fuzz", "documented-example.txt",
    "delay 1            # 1 ms per exchange\nvariant 1\nerase refuse x2\ndata#4096 late 6000\n"
    "version garbage\nany#9000 vanish\nstart short 32 always\nend silent x3\n")
put("fault_script_fuzz", "stall-each-phase.txt", "start stall\nerase stall x2\ndata#4096 stall\nversion stall\nend stall always\n")
put("fault_script_fuzz", "bad-action.txt", "erase refuze\n")
put("fault_script_fuzz", "serial-numbers.txt",
    'units 3 together\nserial 1 "\\xE2\\x80\\xAEevil # not a comment"  # a comment\n'
    'serial 2 "q\\"uote back\\\\slash\\x00"\nserial 3 ""\n')
put("fault_script_fuzz", "serial-not-closed.txt", 'serial 1 "A\\"\nserial 2 "\\x4"\n')
put("fault_script_fuzz", "numbers-at-limits.txt",
    "delay 600000\ndata#4294967295 late 600000 x4294967295\nany short 1\n")

# --- image_verify_fuzz: flags, count, vid, pid, bin size, sections, image ----------
VARIANT1, DEBUG, SHIPPED, SIZE_FROM_INPUT, UNKNOWN = 1, 2, 4, 8, 16


def table(flags, vid, pid, sections, bin_size=0):
    data = struct.pack(">BBHHI", flags, len(sections), vid, pid, bin_size)
    for s in sections:  # binStart, size, mcuStart, vidAddr, pidAddr, verAddr, verLen, checksumAddr
        data += struct.pack(">IIIIIIiI", *s)
    return data


shipped_section = (0, 0x20000, 0, 0x1FFF0, 0x1FFF2, 0x1FFF6, 2, 0x1FFFE)
put("image_verify_fuzz", "shipped-variant0", table(DEBUG | SHIPPED, 0x1209, 0x0001, [shipped_section]))
put("image_verify_fuzz", "shipped-variant1", table(DEBUG | SHIPPED | VARIANT1, 0x1209, 0x0002, [shipped_section]))


def small_image():
    image = bytearray(i * 7 & 0xFF for i in range(64))
    image[40:42] = b"\x12\x09"  # vendor ID
    image[42:44] = b"\x00\x01"  # product ID
    image[44:47] = b"\x01\x26\x03"  # version bytes
    image[30:32] = struct.pack(">H", sum(image[0:30]) & 0xFFFF)
    image[62:64] = struct.pack(">H", sum(image[32:62]) & 0xFFFF)
    return bytes(image)


two = [(0, 32, 0, 40, 42, 44, 3, 30), (32, 32, 0, 40, 42, 46, 1, 62)]
put("image_verify_fuzz", "two-sections-pass", table(DEBUG, 0x1209, 0x0001, two) + small_image())
put("image_verify_fuzz", "checksum-wrong", table(0, 0x1209, 0x0001, two) + small_image()[:-1] + b"\x00")
holed = small_image()[:48] + bytes(2) + small_image()[50:]  # a zero checksum at 48 for two-byte sections
put("image_verify_fuzz", "version-past-end",
    table(DEBUG, 0x1209, 0x0001, [(0, 2, 0, 40, 42, 0xFFFFFFFF, 2, 48)]) + holed)
put("image_verify_fuzz", "range-past-end",
    table(0, 0x1209, 0x0001, [(0, 1, 0, 40, 42, 0, 0, 48), (0xFFFFFFF0, 0x20, 0, 40, 42, 0, 0, 48)]) + holed)
put("image_verify_fuzz", "size-mismatch", table(SIZE_FROM_INPUT, 0x1209, 0x0001, two, 0x20000) + small_image())
put("image_verify_fuzz", "unknown-variant", table(UNKNOWN | VARIANT1, 0x1209, 0x0001, two) + small_image())
put("image_verify_fuzz", "empty-sections-and-image", table(DEBUG, 0, 0, [(0, 0, 0, 0, 0, 0, 0, 0)]))

# --- reply_fuzz: 33 reply bytes, block, block count, verLen bytes -------------------


def reply(body, block=0, count=64, verlens=b""):
    data = bytes([0]) + bytes(body) + bytes(32 - len(body))
    return data + struct.pack(">Hi", block, count) + verlens


put("reply_fuzz", "version-0126", reply([0x55, 0x49, 0xF4, 0x01, 0x26], 5, 64, b"\x02"))
put("reply_fuzz", "erase-refused", reply([0x55, 0x49, 0xE1, 0x00], 63, 64, b"\xff\x00\x05"))
put("reply_fuzz", "data-accepted-long-version",
    reply([0x55, 0x49, 0xF2, 0x00] + list(range(1, 29)), 0xFFFF, 1, b"\x7f\x7f\xff\xff\xff\x14\x14"))
put("reply_fuzz", "end-accepted-pad-set", reply([0x55, 0x49, 0xF3, 0x01], 0, 0, b"\x1d\x01"))
put("reply_fuzz", "zeros", bytes(33))
rng = random.Random(17)
put("reply_fuzz", "garbage", bytes(rng.randrange(256) for _ in range(60)))

# --- sim_controller_fuzz: flags, block count, script, shaped reports ---------------
SHIPPED_FLASH, SCRIPTED = 2, 4


def sim(flags, count, script, reports):
    return struct.pack(">BHB", flags, count, len(script)) + script.encode() + b"".join(reports)


def command(code, extra=None):
    return bytes([0x82 if extra is not None else 0x02, code]) + (bytes(extra) if extra is not None else b"")


def data(payload):
    return bytes([0x03]) + bytes(payload)


def data_at(address, block, payload):
    return bytes([0x43]) + struct.pack(">IH", address, block) + bytes(payload)


download = ([command(0xC4), command(0xC1)] + [data(range(i, i + 16)) for i in range(70)] +
            [command(0xC3), command(0xC4)])
put("sim_controller_fuzz", "download-shipped-variant0", sim(SHIPPED_FLASH, 64, "", download))
put("sim_controller_fuzz", "download-scripted",
    sim(SHIPPED_FLASH | SCRIPTED | 1, 64, "erase refuse x2\ndata#3 late 5\nversion garbage\nany#60 vanish\n",
        [command(0xC4)] + [command(0xC1)] * 3 + [data([0xAA] * 16)] * 5 + [command(0xC3), command(0xC4)]))
put("sim_controller_fuzz", "odd-lengths-and-ids",
    sim(0, 64, "", [b"\x01\x00", b"\x01\x20" + bytes(32), b"\x01\x22" + bytes(34), b"\x01\x28" + bytes(40),
                    b"\x00\x01\x55\x4f\xc4" + bytes(29), command(0xC5), command(0xC4, [1] * 29)]))
put("sim_controller_fuzz", "data-out-of-place",
    sim(SHIPPED_FLASH, 1, "", [command(0xC1), data_at(0x1FFF8, 0, [1] * 16), data_at(0xFFFFFFF0, 0, [2] * 16),
                               data_at(0, 1, [3] * 16), data(range(16)), command(0xC3), data(range(16))]))
def data_run(count, payload):
    return bytes([0x23]) + struct.pack(">H", count - 1) + bytes(payload)


# 8192 data reports fill the flash exactly; the 8193rd must be refused.
put("sim_controller_fuzz", "download-to-the-end",
    sim(SHIPPED_FLASH | 1, 64, "", [command(0xC1), data_run(8190, range(16)), data([7] * 16), data([8] * 16),
                                     data([9] * 16), command(0xC3), command(0xC4)]))
put("sim_controller_fuzz", "scripted-stall",
    sim(SHIPPED_FLASH | SCRIPTED, 64, "start stall\nerase stall x2\ndata#2 stall\nend stall always\n",
        [command(0xC4), command(0xC4), command(0xC1), command(0xC1), command(0xC1), data([6] * 16),
         data([6] * 16), data([6] * 16), command(0xC3), command(0xC3)]))
put("sim_controller_fuzz", "scripted-short-silent",
    sim(SCRIPTED, 0, "any short 1\nerase silent\nstart short 32 x2\ndata garbage always\n",
        [command(0xC4), command(0xC4), command(0xC4), command(0xC1), command(0xC1), data([5] * 16), command(0xC3)]))

# --- report_descriptor_fuzz: report descriptors as devices send them ---------------
# A boot keyboard and a boot mouse as the appendix of the USB HID class definition gives them,
# a gamepad with two report IDs, Push and Pop, and the controller's boot loader.
put("report_descriptor_fuzz", "boot-keyboard", bytes([
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02,              # 8 modifier bits
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,              # reserved byte
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02,  # 5 LEDs
    0x95, 0x01, 0x75, 0x03, 0x91, 0x01,              # LED padding
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,
    0xC0]))
put("report_descriptor_fuzz", "boot-mouse", bytes([
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00,
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01,
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,
    0xC0, 0xC0]))
put("report_descriptor_fuzz", "gamepad-two-ids-push-pop", bytes([
    0x05, 0x01, 0x09, 0x05, 0xA1, 0x01,
    0x85, 0x01,                                      # Report ID 1: buttons, hat, sticks
    0x05, 0x09, 0x19, 0x01, 0x29, 0x10, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x10, 0x81, 0x02,
    0xA4,                                            # Push: the hat's units stay its own
    0x05, 0x01, 0x09, 0x39, 0x15, 0x00, 0x25, 0x07, 0x35, 0x00, 0x46, 0x3B, 0x01, 0x65, 0x14,
    0x75, 0x04, 0x95, 0x01, 0x81, 0x42,
    0xB4,                                            # Pop
    0x75, 0x04, 0x95, 0x01, 0x81, 0x03,              # padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x09, 0x32, 0x09, 0x35, 0x16, 0x00, 0x80, 0x26, 0xFF, 0x7F,
    0x75, 0x10, 0x95, 0x04, 0x81, 0x02,
    0x85, 0x02,                                      # Report ID 2: rumble out
    0x05, 0x0F, 0x09, 0x97, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x04, 0x91, 0x02,
    0xC0]))
put("report_descriptor_fuzz", "vendor-32-in-out-boot-loader", bytes([
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
    0x75, 0x08, 0x95, 0x20, 0x09, 0x02, 0x81, 0x02,  # 32 bytes in
    0x95, 0x20, 0x09, 0x03, 0x91, 0x02,              # 32 bytes out
    0xC0]))
# Edges: a long item, counts and sizes at their 32-bit limits, reports that add up
# past the 16-bit length, an item cut short, a Pop without Push, a Push nest, every
# report ID, empty reports, and a descriptor as long as the kernel hands over.
put("report_descriptor_fuzz", "long-item-and-feature", bytes([
    0xFE, 0x04, 0x10, 1, 2, 3, 4, 0x75, 0x08, 0x95, 0x04, 0xB1, 0x02, 0x81, 0x02, 0x91, 0x02]))
put("report_descriptor_fuzz", "huge-count-and-size", bytes([
    0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02]))
put("report_descriptor_fuzz", "adds-up-past-16-bits", bytes([
    0x75, 0x08, 0x96, 0xFF, 0x7F, 0x91, 0x02, 0x91, 0x02, 0x91, 0x02]))
put("report_descriptor_fuzz", "item-cut-short", bytes([0x75, 0x08, 0x97, 0x20, 0x00]))
put("report_descriptor_fuzz", "pop-without-push", bytes([0x75, 0x08, 0xB4, 0x81, 0x02]))
put("report_descriptor_fuzz", "push-nest", bytes([0xA4] * 40 + [0x75, 0x01, 0x95, 0x01, 0x81, 0x02] + [0xB4] * 40))
put("report_descriptor_fuzz", "every-report-id",
    b"".join(bytes([0x85, i, 0x75, 0x08, 0x95, i % 40, 0x81, 0x02, 0x91, 0x02]) for i in range(256)))
put("report_descriptor_fuzz", "empty-reports", bytes([0x75, 0x00, 0x95, 0x10, 0x81, 0x02, 0x95, 0x00, 0x91, 0x02]))
put("report_descriptor_fuzz", "kernel-sized-4096",
    (bytes([0x75, 0x08, 0x95, 0x01]) + bytes([0x81, 0x02, 0x91, 0x02]) * 1023)[:4096])

# --- trace_fuzz: traces as the decorator writes them, what a crash leaves, mistakes --
HEADER = ('{"type":"header","format":"qx17-trace","version":1,"program":"qx17-updater-cli",'
          '"programVersion":"3.0.1.10","run":"0123456789abcdef0123456789abcdef","host":"bench-7",'
          '"platform":"Linux 6.1.0","began":"2026-12-18T09:12:03.117Z","firmware":[{"variant":0,"version":"01.26",'
          '"sha256":"' + "ab" * 32 + '"},{"variant":1,"version":null,"sha256":null}]}\n')


def controller(path="sim:0", unit=None, product="0x0001"):
    unit_field = f'"unit":{unit},' if unit else ""
    return (f'{{"type":"controller",{unit_field}"path":"{path}","vendorId":"0x1209","productId":"{product}",'
            f'"serial":"SIM0001","port":"sim-1"}}\n')


def report(*head):
    return bytes(head).hex() + "00" * (33 - len(head))


def transfer(kind, at, took, end, phase, hex_bytes=None, unit=None):
    line = f'{{"type":"{kind}","t":{at},"us":{took}'
    if hex_bytes is not None:
        line += f',"bytes":"{hex_bytes}"'
    line += f',"end":"{end}","phase":"{phase}"'
    if unit:
        line += f',"unit":{unit}'
    return line + "}\n"


greet = (transfer("write", 2803, 1, "completed", "connect", report(0, 0x55, 0x4F, 0xC4)) +
         transfer("read", 2812, 9, "completed", "connect", report(0, 0x55, 0x49, 0xF4, 0x01, 0x25)))
erase = (transfer("write", 3194, 3, "completed", "erase", report(0, 0x55, 0x4F, 0xC1)) +
         transfer("read", 3202, 3000117, "timed-out", "erase") +
         transfer("write", 3003400, 3000050, "timed-out", "erase", report(0, 0x55, 0x4F, 0xC1)) +
         transfer("write", 6003500, 4, "left-bus", "erase", report(0, 0x55, 0x4F, 0xC1)) +
         transfer("read", 6003510, 2, "left-bus", "erase") +
         transfer("read", 6003520, 1, "failed", "erase"))
put("trace_fuzz", "greeting", HEADER + controller() + greet)
put("trace_fuzz", "each-end", HEADER + controller() + greet + erase)
put("trace_fuzz", "two-units", HEADER + controller("sim:0", 1) + controller("sim:1", 2, "0x0002") +
    transfer("write", 10, 1, "completed", "connect", report(0, 0x55, 0x4F, 0xC4), 2) +
    transfer("write", 11, 1, "completed", "connect", report(0, 0x55, 0x4F, 0xC4), 1) +
    transfer("read", 12, 1, "completed", "connect", report(0, 0x55, 0x49, 0xF4, 0x01, 0x25), 1))
put("trace_fuzz", "came-back-at-another-path", HEADER + controller() + greet +
    transfer("write", 20, 1, "left-bus", "erase", report(0, 0x55, 0x4F, 0xC1)) + controller("sim:7") + greet)
put("trace_fuzz", "cut-by-a-crash", HEADER + controller() + greet + '{"type":"write","t":3194,"us":3,"by' +
    "\0" * 64)
put("trace_fuzz", "windows-line-ends", (HEADER + controller() + greet).replace("\n", "\r\n"))
put("trace_fuzz", "no-header", controller() + greet)
put("trace_fuzz", "bytes-not-hex", HEADER + controller() + greet.replace("00554fc4", "00zz4fc4"))
put("trace_fuzz", "bytes-too-short", HEADER + controller() + greet.replace("00554fc400", "00554fc4"))
put("trace_fuzz", "second-header", HEADER + controller() + greet + HEADER)
