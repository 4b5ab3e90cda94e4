#!/usr/bin/env python3
"""A gate controller: a registered plate opens the barrier (a pulse on GPIO output 1) and is
greeted on the screen; any other plate is shown as "not registered".

    ZEVCAM_PASSWORD=... python3 examples/gate.py 192.0.2.10 allowed.txt

allowed.txt holds one plate per line ("#" starts a comment); it is read again for every car, so
edits take effect at once."""
import argparse
import logging
import os
import time

from zev_camsdk import Camera, PlateResult, ScreenLine, ScreenPage, StatusChange


def allowed_plates(path: str) -> set:
    with open(path, encoding="utf-8") as f:
        return {line.split("#")[0].strip().upper() for line in f} - {""}


def main() -> None:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("address")
    p.add_argument("allow_list")
    p.add_argument("--user", default=os.environ.get("ZEVCAM_USER", "admin"))
    p.add_argument("--count", type=int, default=0, help="stop after this many cars (0: never)")
    args = p.parse_args()
    logging.basicConfig(level=logging.INFO, format="%(asctime)s %(message)s")
    with Camera(args.address, user=args.user, password=os.environ["ZEVCAM_PASSWORD"]) as cam:
        cam.subscribe(plates=True, io=False, serial=False)
        cars = 0
        for ev in cam.events():
            if isinstance(ev, StatusChange):
                logging.info("camera %s", ev.state)
            if not isinstance(ev, PlateResult):
                continue
            if ev.plate.upper() in allowed_plates(args.allow_list):
                logging.info("%s: open", ev.plate)
                cam.screen.show(ScreenPage(plate=ev.plate, lines=["Welcome", ScreenLine("Gate open", "medium")],
                                           voice="Welcome"))
                cam.set_gpio(1, True)
                time.sleep(0.5)
                cam.set_gpio(1, False)
            else:
                logging.info("%s: not registered", ev.plate)
                cam.screen.show(ScreenPage(plate=ev.plate, plate_color=0xFF0000,
                                           lines=[ScreenLine("not registered", color=0xFF0000)]))
            cars += 1
            if args.count and cars >= args.count:
                break


if __name__ == "__main__":
    main()
