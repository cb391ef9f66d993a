"""Writes the benchmark medians into BENCHMARKS.md, between its table markers."""
import datetime
import json
import math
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


def breakdown(row):
    """Where a whole track's wake-ups beyond one a half come from."""
    return (f": it woke {row['wakeups']:.0f} times in {row['halves']:.1f} halves, {row['wakeups_before_start']:.0f} "
            f"of them as the host's first writes came, before the hardware ran, and {row['close_wakeups']:.0f} during "
            f"the close, which played out {row['close_halves']:.1f} halves (the end's requests reach the thread "
            f"through its abort event, and it looks once more when the last audio should have played)")


def realtime_paths(stream):
    """The packet path and the cyclic-buffer path at real time, and how the cyclic one meets its goals."""
    names = (("packets", "packets (8 of 8 KiB)"), ("notified", "cyclic buffer, 2 notifications a cycle"),
             ("looking", "cyclic buffer, no notifications (looks at the position)"))
    rows = {key: stream.get(f"RealTimePath/path:{arg}/iterations:1/real_time") for arg, (key, _) in enumerate(names)}
    if not any(rows.values()):
        return []
    track = next(r for r in rows.values() if r)["track_s"]
    lines = ["", f"Cyclic-buffer (WaveRT) pins against packets: a track of {track:.0f} s of 44.1 kHz/16/2 played at "
             "the format's own rate (clock_scale 1) with the default settings (8 packets of 8 KiB; a 64 KiB ring), the "
             "host writing 576 frames whenever it may and waiting 10 ms otherwise. A wake-up is any wait of the "
             "player thread that blocked, ended by a signal or its time-out; a buffer half is half the device's "
             "buffer (for packets, 4 of the 8); steady play is the first to the seventh second of the host's writing.",
             "", "| path | buffer (latency) | wake-ups per buffer half, whole track | in steady play | wake-ups "
             "while a cyclic buffer first filled | CPU per minute of audio: player thread | host thread | process |",
             "|---|---|---|---|---|---|---|---|"]
    for key, label in names:
        r = rows[key]
        if not r:
            continue
        lines.append(f"| {label} | {r['buffer_ms']:.0f} ms | {r['wakeups_per_half']:.2f} | "
                     f"{r['steady_wakeups_per_half']:.2f} | "
                     f"{'-' if key == 'packets' else format(r['wakeups_before_start'], '.0f')} | "
                     f"{r['player_cpu_s_per_audio_min']:.3f} s | {r['host_cpu_s_per_audio_min']:.3f} s | "
                     f"{r['cpu_s_per_audio_min']:.3f} s |")
    packets, notified = rows["packets"], rows["notified"]
    if packets and notified:
        steady, whole = notified["steady_wakeups_per_half"], notified["wakeups_per_half"]
        # At most one wake-up for each notification point the stretch can hold.
        points = math.ceil(notified["steady_halves"])
        steady_met = notified["steady_wakeups"] <= points
        mine, theirs = notified["player_cpu_s_per_audio_min"], packets["player_cpu_s_per_audio_min"]
        # The plug-in's share: its player thread and the host's calls into it.
        ours = mine + notified["host_cpu_s_per_audio_min"]
        packets_ours = theirs + packets["host_cpu_s_per_audio_min"]
        rest = notified["cpu_s_per_audio_min"] - ours
        lines += ["", f"Against the goals: with notifications the player thread woke {notified['steady_wakeups']:.0f} "
                  f"times in {notified['steady_halves']:.1f} buffer halves of steady play ({steady:.2f} a half; "
                  f"{whole:.2f} over the whole track, its start and end included): goal at most 1, "
                  f"{'met' if steady_met else 'missed'} in steady play"
                  f"{'' if whole <= 1 else ', missed over a track this short'}"
                  f"{'' if whole <= 1 else breakdown(notified)}. Its CPU per minute of audio was "
                  f"{mine:.3f} s against {theirs:.3f} s on the packet path: goal at most that, "
                  f"{'met' if mine <= theirs else 'missed'}; with the host's thread, which makes the calls into the "
                  f"plug-in, {ours:.3f} s against {packets_ours:.3f} s. The rest of the process figure is sim's "
                  f"simulated hardware, which moves a cyclic buffer's position about every millisecond "
                  f"({rest:.3f} s a minute here), far more often than it completes packets."]
    return lines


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
    lines += realtime_paths(stream)
    table = "\n".join(lines)
    with open(doc_path) as f:
        doc = f.read()
    doc = re.sub(r"(<!-- table -->\n).*?(<!-- /table -->)", lambda m: m.group(1) + table + "\n" + m.group(2), doc,
                 flags=re.S)
    with open(doc_path, "w") as f:
        f.write(doc)


if __name__ == "__main__":
    main(*sys.argv[1:5])
