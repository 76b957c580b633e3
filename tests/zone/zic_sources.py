"""Zone sources for zic (zic(8)'s Rule and Zone lines): random ones from a seed, and the cases
whose rules are ambiguous as POSIX TZ footers, where zic's own transitions say what they mean."""

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]
DAYS = ["lastSun", "lastFri", "lastSat", "Sun>=8", "Sun>=1", "Sat>=15", "Fri<=1", "Mon<=7",
        "Thu<=22", "1", "15", "28"]
# This zic writes "Fri<=1" and other days before a month's seventh as week 0 in a footer
# ("M3.0.4/26"), which POSIX does not have and the reader refuses: those days rule the past only.
FUTURE_DAYS = [day for day in DAYS if day not in ("Fri<=1",)]
SUFFIXES = ["", "s", "u"]

# Summer time that never ends (zic writes `0/0,J365/25`), that ends as it begins, that lasts a
# year and a day, that runs over New Year and ends at its midnight, that starts an hour before
# it, and that starts 167 hours before the day named.
AMBIGUOUS = {
    "Permanent": ["Jan 1 0:00 1:00 D", "Dec 31 25:00 0 S"],
    "ZeroLength": ["Mar Sun>=8 2:00 1:00 D", "Mar Sun>=8 3:00 0 S"],
    "YearAndADay": ["Jan 1 0:00 1:00 D", "Dec 31 49:00 0 S"],
    "PastNewYear": ["Oct Sun>=1 2:00 1:00 D", "Jan 1 0:00 0 S"],
    "BeforeNewYear": ["Dec 31 23:00 1:00 D", "Oct lastSun 2:00 0 S"],
    "WeekBefore": ["Jan 1 -167:00 1:00 D", "Nov Sun>=1 2:00 0 S"],
}


def hours(rng, low, high):
    """h:mm between `low` and `high` hours, on the half hour now and then."""
    value = rng.randint(low * 2, high * 2) * 30 if rng.random() < 0.3 else \
        rng.randint(low, high) * 60
    sign = "-" if value < 0 else ""
    return f"{sign}{abs(value) // 60}:{abs(value) % 60:02d}"


def offset(rng):
    """A standard offset at which the local date is not UTC's for hours of each day."""
    return hours(rng, -11, 13) if rng.random() < 0.7 else rng.choice(["5:30", "-9:30", "12:45"])


def change_time(rng):
    """AT: within the day, at 24:00 or beyond, with a suffix for standard time or UTC."""
    if rng.random() < 0.25:
        at = rng.choice(["24:00", "25:00", "26:30", "0:00", "47:00"])
    else:
        at = hours(rng, 0, 23)
    return at + rng.choice(SUFFIXES)


def rule_pair(rng, name, first, last, days=DAYS):
    """Two rules from `first` to `last`: summer time (or, with a negative SAVE, winter time) and
    back, in months at least two apart."""
    start = rng.randrange(12)
    end = (start + rng.randint(2, 10)) % 12
    save = rng.choice(["1:00", "1:00", "0:30", "2:00", "-1:00"])
    letters = ("W", "S") if save.startswith("-") else ("D", "S")
    return [f"Rule {name} {first} {last} - {MONTHS[start]} {rng.choice(days)} "
            f"{change_time(rng)} {save} {letters[0]}",
            f"Rule {name} {first} {last} - {MONTHS[end]} {rng.choice(days)} "
            f"{change_time(rng)} 0 {letters[1]}"]


def random_source(rng, zone):
    """Rules of the past and of the future, and several Zone lines: local mean time, a line under
    old rules, sometimes a fixed offset, and a last line under rules that go on."""
    past, future = f"P{zone}", f"F{zone}"
    lines = rule_pair(rng, past, rng.randint(1916, 1950), rng.randint(1951, 1990))
    lines += rule_pair(rng, future, rng.randint(1970, 2030), "max", FUTURE_DAYS)
    lines.append(f"Zone Test/Z{zone} {hours(rng, -11, 13)}:{rng.randint(0, 59):02d} - LMT "
                 f"{rng.randint(1880, 1915)}")
    lines.append(f"\t{offset(rng)} {past} A%sT {rng.randint(1950, 1975)} "
                 f"{rng.choice(MONTHS)} {rng.randint(1, 28)}")
    if rng.random() < 0.5:
        lines.append(f"\t{offset(rng)} - %z {rng.randint(1976, 2000)}")
    lines.append(f"\t{offset(rng)} {future} B%sT")
    return "Test/Z{}".format(zone), "\n".join(lines) + "\n"


def ambiguous_sources():
    """(zone, source) for each ambiguous case, in New York's offset."""
    for name, rules in AMBIGUOUS.items():
        lines = [f"Rule {name} 2000 max - {rule}" for rule in rules]
        lines.append(f"Zone Test/{name} -5:00 - LMT 1990\n\t-5:00 {name} E%sT")
        yield f"Test/{name}", "\n".join(lines) + "\n"


def busy_source():
    """Eight changes a year from 1901 to 2037, then two: a 32-bit block of more than 4,096
    bytes, larger than the reader's buffer, and a footer."""
    rules = [f"1901 2037 - {month} Sun>=1 2:00 1:00 D" for month in ("Feb", "Apr", "Jul", "Oct")]
    rules += [f"1901 2037 - {month} lastSun 2:00u 0 S" for month in ("Feb", "Apr", "Jul", "Oct")]
    rules += ["2038 max - Oct Sun>=1 2:00s 1:00 D", "2038 max - Apr Sun>=1 3:00s 0 S"]
    lines = [f"Rule Busy {rule}" for rule in rules]
    lines.append("Zone Test/Busy 9:18:59 - LMT 1900\n\t10:00 Busy K%sT")
    return "Test/Busy", "\n".join(lines) + "\n"
