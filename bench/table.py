"""Writes the benchmark medians into BENCHMARKS.md, between its table markers."""
import datetime
import json
import platform
import re
import sys


def medians(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rows[b["run_name"]] = b
    return data["context"], rows


def main(copy_path, ring_path, stream_path, doc_path):
    context, copy = medians(copy_path)
    _, ring = medians(ring_path)
    _, stream = medians(stream_path)
    caches = ", ".join(
        f"L{c['level']} {c['type'].lower()} {c['size'] // 1024} KiB" for c in context.get("caches", []))
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    lines = [
        f"Run {datetime.date.today().isoformat()} on {cpu}, {context['num_cpus']} cores, {caches}; "
        f"{platform.system()} {platform.release()}; load average when it started "
        f"{', '.join(f'{x:.1f}' for x in context.get('load_avg', []))}.",
        "",
        f"Sample copies' loops: {context.get('sample_loops', 'unknown')} (the fastest this processor runs).",
        "",
        "Packet copy (`KSCore::CopyWithVolume`) as a fraction of `memcpy` of the same bytes, timed in turns:",
        "",
        "| container | volume | 1 KiB | 4 KiB | 16 KiB | 64 KiB |",
        "|---|---|---|---|---|---|",
    ]
    for bits in (8, 16, 32):
        for volume in (255, 128):
            cells = []
            for kib in (1, 4, 16, 64):
                name = f"CopyWithVolume/bits:{bits}/volume:{volume}/bytes:{kib * 1024}/manual_time"
                row = copy.get(name)
                cells.append(f"{row['x_memcpy']:.2f}x" if row else "-")
            label = "unity (255)" if volume == 255 else "128"
            lines.append(f"| {bits}-bit | {label} | " + " | ".join(cells) + " |")
    lines += ["", "Host write of packed 24-bit samples, widened into 32-bit containers in the ring, by the ring bytes it "
              "writes, timed in turns:", "", "| measure | 1 KiB | 4 KiB | 16 KiB | 64 KiB |", "|---|---|---|---|---|"]
    for bench, counter, label in (
            ("WideningWrite", "x_plain_write", "`KSCore::Write`, as a fraction of the plain 16-bit write of the same bytes"),
            ("WideningLoop", "x_memcpy", "the widening alone (`WidenPacked24`), as a fraction of `memcpy` of its output")):
        cells = []
        for kib in (1, 4, 16, 64):
            row = ring.get(f"{bench}/ring_bytes:{kib * 1024}/manual_time")
            cells.append(f"{row[counter]:.2f}x" if row else "-")
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    lines += ["", "The SSE2 loops alone, as processors without AVX2 run them, as a fraction of `memcpy` of the same "
              "output bytes:", "", "| loops | 4 KiB | 16 KiB |", "|---|---|---|"]
    for bits, label in ((8, "8-bit, volume 128"), (16, "16-bit, volume 128"), (32, "32-bit, volume 128"),
                        (24, "24-bit widening")):
        cells = []
        for kib in (4, 16):
            row = copy.get(f"Sse2Loops/bits:{bits}/bytes:{kib * 1024}/manual_time")
            cells.append(f"{row['x_memcpy']:.2f}x" if row and "x_memcpy" in row else "-")
        lines.append(f"| {label} | " + " | ".join(cells) + " |")
    host = stream.get("HostToImmediateDevice/manual_time")
    lines += ["", "End to end, through the module record:", "", "| measure | value |", "|---|---|"]
    if host:
        lines.append(f"| 44.1 kHz/16/2 audio to an immediate device | "
                     f"{host['audio_s_per_s']:.0f} s of audio per second |")
        lines.append(f"| the same in bytes | {host['bytes_per_second'] / 1e6:.0f} MB/s, "
                     f"{host['x_memcpy']:.3f}x `memcpy` of the same blocks |")
    for arg, label in ((0, "immediate device"), (1, "real-time device (clock_scale 20)")):
        row = stream.get(f"WakeUps/real_time:{arg}/iterations:1")
        if row:
            lines.append(f"| player thread, {label} | {row['wakeups_per_packet']:.3f} wake-ups and "
                         f"{row['packet_waits_per_packet']:.2f} packet waits per packet; "
                         f"{row['wakeups_per_write']:.3f} wake-ups per host write "
                         f"({row['writes_per_packet']:.2f} writes per packet) |")
    cpu_row = stream.get("CpuPerMinute/iterations:2")
    if cpu_row:
        lines.append(f"| CPU per minute of audio, real-time clock at {cpu_row['clock_scale']:.0f}x | "
                     f"{cpu_row['cpu_s_per_audio_min']:.3f} s for the process, "
                     f"{cpu_row['player_cpu_s_per_audio_min']:.3f} s for the player thread |")
    table = "\n".join(lines)
    with open(doc_path) as f:
        doc = f.read()
    doc = re.sub(r"(<!-- table -->\n).*?(<!-- /table -->)", lambda m: m.group(1) + table + "\n" + m.group(2), doc,
                 flags=re.S)
    with open(doc_path, "w") as f:
        f.write(doc)


if __name__ == "__main__":
    main(*sys.argv[1:5])
