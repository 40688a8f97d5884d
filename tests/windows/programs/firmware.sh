# Sourced by scripts/test.d/45-windows-programs: the files it flashes and the
# comparison of the simulator's flash with them.

# make_hex START BYTES PHANTOM OUT: pseudo-random 16-byte data records from
# START (hex); a 16-bit part (PHANTOM=1) stores 0 in every fourth byte.
make_hex() {
  python3 - "$@" <<'PY'
import random, sys
start, length, phantom, out = int(sys.argv[1], 16), int(sys.argv[2]), sys.argv[3] == "1", sys.argv[4]
random.seed(start)
def record(kind, address, data):
    body = [len(data), address >> 8 & 255, address & 255, kind] + data
    return ":" + "".join("%02X" % b for b in body) + "%02X\n" % (-sum(body) & 255)
lines, segment = [], None
for a in range(start, start + length, 16):
    if a >> 16 != segment:
        segment = a >> 16
        lines.append(record(4, 0, [segment >> 8, segment & 255]))
    data = [0 if phantom and (a + i) % 4 == 3 else random.randrange(256) for i in range(16)]
    lines.append(record(0, a & 0xFFFF, data))
open(out, "w").write("".join(lines) + ":00000001FF\n")
PY
}

# flash_holds_file HEX DUMP FLASH_START: every data byte of the file equals the
# dumped flash at its address (the dump begins at FLASH_START, hex).
flash_holds_file() {
  python3 - "$@" <<'PY'
import os, sys
hexfile, dumpfile, flash_start = sys.argv[1], sys.argv[2], int(sys.argv[3], 16)
dump = open(dumpfile, "rb").read() if os.path.exists(dumpfile) else b""
base, wrong, total = 0, 0, 0
for line in open(hexfile):
    b = bytes.fromhex(line.strip()[1:])
    if b[3] == 4:
        base = (b[4] << 8 | b[5]) << 16
    elif b[3] == 0:
        for i, value in enumerate(b[4:4 + b[0]]):
            at = base + (b[1] << 8 | b[2]) + i - flash_start
            total += 1
            wrong += not (0 <= at < len(dump) and dump[at] == value)
print("  %d of %d bytes differ%s" % (wrong, total, "" if dump else " (no flash dump)"))
sys.exit(1 if wrong or not total else 0)
PY
}
