"""Values across registers through the built binary, checked against Python's
struct module: every type in every word order, both ways (a typed let read
back as raw registers, raw registers read back as a typed print)."""
import math
import struct

PROMPT = "QUORV|default>"

# Word order -> (byte order of the whole value, byte order of each register).
# abcd is the value big-endian on the line and dcba the value little-endian;
# cdab keeps the bytes of each register and reverses the registers, badc
# swaps the bytes of each register and keeps their order.
ORDERS = {"abcd": (">", ">"), "cdab": ("<", "<"), "badc": (">", "<"), "dcba": ("<", ">")}

INTEGER_TYPES = {"s16": "h", "u16": "H", "s32": "i", "u32": "I", "s64": "q", "u64": "Q"}
FLOAT_TYPES = {"f32": "f", "f64": "d"}


def f32(x):
    return struct.unpack(">f", struct.pack(">f", x))[0]


def bits_f32(hex_text):
    return struct.unpack(">f", bytes.fromhex(hex_text))[0]


FLOAT_VALUES = {
    "f32": [1.5, -0.0, math.inf, -math.inf, math.nan, f32(123.456), f32(-2.5e-38),
            bits_f32("7f7fffff"), bits_f32("00000001"), bits_f32("80800000")],
    "f64": [1.5, -0.0, math.inf, -math.inf, math.nan, 0.1, -1234.5678, 1e300,
            0.07510352, 48.2475676, 5e-324, 2.2250738585072014e-308,
            1.7976931348623157e308, -1.7976931348623157e308],
}


def integer_values(code):
    size = struct.calcsize(code)
    signed = code.islower()
    lo, hi = (-(1 << (8 * size - 1)), (1 << (8 * size - 1)) - 1) if signed else (0, (1 << 8 * size) - 1)
    distinct = int.from_bytes(bytes(range(0x11, 0x11 + size)), "big") & hi
    return [lo, hi, 0, 1, distinct] + ([-1, -distinct] if signed else [])


def format_real(x):
    """The calculator's number text: 15 significant digits, plain from 1E-5 to
    below 1E15, else a mantissa and E; Nan, Inf, -Inf; zero of either sign 0."""
    if math.isnan(x):
        return "Nan"
    if math.isinf(x):
        return "Inf" if x > 0 else "-Inf"
    if x == 0:
        return "0"
    mantissa, exponent = ("%.14e" % abs(x)).split("e")
    exponent = int(exponent)
    digits = mantissa.replace(".", "").rstrip("0")
    sign = "-" if x < 0 else ""
    if -5 <= exponent <= 14:
        if exponent < 0:
            return sign + "0." + "0" * (-exponent - 1) + digits
        whole = exponent + 1
        if len(digits) <= whole:
            return sign + digits + "0" * (whole - len(digits))
        return sign + digits[:whole] + "." + digits[whole:]
    return sign + digits[0] + ("." + digits[1:] if len(digits) > 1 else "") + "E" + str(exponent)


def float_text(x):
    """A 32-bit float as print shows it: the fewest digits that read back as
    the same float, in the calculator's notation."""
    if math.isfinite(x):
        for precision in range(1, 10):
            digits = "%.*g" % (precision, x)
            try:
                if f32(float(digits)) == x:
                    return format_real(float(digits))
            except OverflowError:  # rounded up past the largest float
                pass
    return format_real(x)


def cases():
    """(type, order, value text, registers, text print should show)."""
    for order, (value_endian, word_endian) in ORDERS.items():
        for type_word, code in {**INTEGER_TYPES, **FLOAT_TYPES}.items():
            n = struct.calcsize(code) // 2
            values = FLOAT_VALUES[type_word] if code in "fd" else integer_values(code)
            for v in values:
                cells = struct.unpack(word_endian + "H" * n, struct.pack(value_endian + code, v))
                shown = (float_text(v) if code == "f" else format_real(v) if code == "d"
                         else str(v))
                yield type_word, order, repr(v) if code in "fd" else str(v), cells, shown


def transcript_outputs(qv, lines):
    r = qv.run("".join(line + "\n" for line in lines) + "exit\n", timeout=60)
    assert r.returncode == 0
    chunks = r.out.split(PROMPT)[1:-1]
    outputs = []
    for line, chunk in zip(lines, chunks):
        entered, _, written = chunk.partition("\n")
        assert entered == line
        outputs.append(written)
    return outputs


def test_every_type_and_order_matches_struct(qv):
    lines, expected = [], []
    for i, (type_word, order, text, cells, shown) in enumerate(cases()):
        address = 1 + 4 * i
        assert address + 3 <= 9999
        # A typed let, read back as raw registers.
        lines += [f"let hreg {address} {text} {type_word} {order}", f"print hreg {address} {len(cells)}"]
        expected += ["", " ".join(map(str, cells)) + " \n"]
        # Raw registers, read back as a typed value.
        lines += [f"let ireg {address + k} {c}" for k, c in enumerate(cells)]
        expected += [""] * len(cells)
        lines.append(f"print ireg {address} {type_word} {order}")
        expected.append(shown + " \n")
    outputs = transcript_outputs(qv, lines)
    assert len(outputs) == len(lines)
    mismatches = [(line, out, want) for line, out, want in zip(lines, outputs, expected) if out != want]
    assert mismatches == []


def test_one_beyond_each_integer_range_is_refused(qv):
    lines, expected = [], []
    for type_word, code in INTEGER_TYPES.items():
        values = integer_values(code)
        lo, hi = values[0], values[1]
        for beyond in (lo - 1, hi + 1):
            lines.append(f"let hreg 1 {beyond} {type_word}")
            expected.append(f"3rd parameter: {lo}-{hi}\n")
    lines.append("print hreg 1 4")
    expected.append("0 0 0 0 \n")
    assert transcript_outputs(qv, lines) == expected
