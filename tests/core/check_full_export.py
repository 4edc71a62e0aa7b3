#!/usr/bin/env python3
"""The full export read back by readers that are not libxlsxwriter.

  check_full_export.py xlsx FULL_EXPORT_FILES   every cell of both sheets through openpyxl
  check_full_export.py calc FULL_EXPORT_FILES   the CSV opened in LibreOffice Calc, in
                                                Polish and in English: every number a number
  check_full_export.py same A.xlsx B.xlsx       both workbooks hold the same sheets, cells
                                                (value and type), formats, frozen rows and
                                                autofilters (zevlog.exe's against zevlog's)

FULL_EXPORT_FILES writes the fixture of tests/core/full_export_fixture.h; the records
are spelled out here again on their own, so that a fault in either shows. Exit code 77
(skipped) only when openpyxl or LibreOffice is not installed.
"""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77

try:
    import openpyxl
except ImportError:
    print("SKIP: python3-openpyxl is not installed")
    sys.exit(SKIP)

DT = datetime.datetime
STATUS = {
    "pl": ["AWARIA", "Obwód rozwarty", "Przekroczenie Usz", "200"],
    "en": ["FAILURE", "Circuit open", "Usz Overvoltage", "200"],
}
HEADERS = {
    "pl": ["Nr", "Nr rekordu w pamięci", "Status", "Kod zdarzenia", "Data i godzina", "Usz[V]", "R[Ohm]", "Alarm",
           "+5V[V]", "+12V[V]", "D12V[V]", "Wersja", "Urządzenie", "Miejsce", "Data odczytu"],
    "en": ["No.", "No. in memory", "State", "Event code", "Date and time", "Usz[V]", "R[Ohm]", "Alarm",
           "+5V[V]", "+12V[V]", "D12V[V]", "Version", "Device", "Site", "Download date"],
}
SHEETS = {"pl": ["Rekordy", "Podsumowanie"], "en": ["Records", "Summary"]}
VERSION = "'=SUM(A1) \"v2\";7"
DEVICE = 'Stacja "Poznań", 3'
SITE = "'-Rondo\\x1b[2J\\x0d\\x0aul. Łąkowa"


def local(utc):
    return DT.fromtimestamp(utc)  # TZ comes from the test's environment


def records(lang):
    s = STATUS[lang]
    tail = [VERSION, DEVICE, SITE]
    return [
        [1, 6, s[0], 68, DT(2026, 9, 12, 14, 5, 30), -3, 11.3, 2, 5.0, 11.3, 11.4] + tail + [local(1789000000)],
        [2, 5, s[1], 3, "2026-13-45 25:61:00", 120, 0.0, 0, 4.7, 12.6, 12.0] + tail + [local(1789000000)],
        [4, 3, s[2], 9, DT(2024, 2, 29), 0, 25.5, 255, 0.0, 25.5, 0.1] + tail + [local(1788000000)],
        [6, 1, s[3], 200, DT(2026, 1, 1, 23, 59, 59), 127, 0.1, 1, 25.5, 9.9, 10.0] + tail + [local(1789000000)],
    ]


def summary(lang):
    en = lang == "en"
    kinds = ["FAILURE", "Circuit open", "Usz Overvoltage", "Overcurrent trip", "Charging canceled"] if en else \
        ["AWARIA", "Obwód rozwarty", "Przekroczenie Usz", "Wyłaczenie nadprądowe", "Ładowanie przerwane"]
    t = (lambda e, p: e if en else p)
    none5 = [None] * 5
    return [
        [t("Records", "Rekordy"), 4],
        [t("Undated records", "Rekordy bez daty"), 1],
        [t("Records out of range", "Rekordy poza granicami"), 3],
        [t("Mean time between failures [h]", "Średni czas między awariami [h]"), 1.5],
        [],
        [t("State", "Status"), t("Event code", "Kod zdarzenia"), t("Count", "Liczba"),
         t("First event", "Pierwsze zdarzenie"), t("Last event", "Ostatnie zdarzenie")],
        [STATUS[lang][1], 3, 1],
        [STATUS[lang][0], 68, 2, DT(2026, 8, 12, 14, 5, 30), DT(2026, 8, 24, 3)],
        [],
        [t("Value", "Wartość"), t("Count", "Liczba"), "Minimum", t("Minimum at", "Kiedy minimum"),
         t("Maximum", "Maksimum"), t("Maximum at", "Kiedy maksimum"), t("Mean", "Średnia"),
         t("Out of range", "Poza granicami")],
        ["Usz[V]", 4, -3, DT(2026, 8, 12, 14, 5, 30), 127, None, 61, 0],
        ["R[Ohm]", 0] + none5 + [0],
        ["+5V[V]", 0] + none5 + [0],
        ["+12V[V]", 4, 9.9, DT(2026, 8, 24, 3), 25.5, DT(2026, 8, 25), 14.825, 2],
        ["D12V[V]", 0] + none5 + [0],
        [],
        [t("Month", "Miesiąc"), t("Records", "Rekordy")] + kinds,
        [DT(2026, 8, 1), 3, 2, 1, 0, 0, 0],
        [],
        [t("Day", "Dzień"), t("Records", "Rekordy")] + kinds,
        [DT(2026, 8, 25), 2, 1, 0, 1, 0, 0],
    ]


failures = []


def same(cell_value, expected):
    """The value and its kind: a number must be a number, a date a date, a text a text."""
    if expected is None:
        return cell_value is None
    if isinstance(expected, DT):
        return isinstance(cell_value, DT) and abs((cell_value - expected).total_seconds()) < 0.001
    if isinstance(expected, str):
        return isinstance(cell_value, str) and cell_value == expected
    return isinstance(cell_value, (int, float)) and not isinstance(cell_value, bool) and cell_value == expected


def check_rows(where, sheet, rows, width):
    got = [[c.value for c in row] for row in sheet.iter_rows(min_row=1, max_row=max(sheet.max_row, len(rows)),
                                                              max_col=width)]
    if len(got) != len(rows):
        failures.append(f"{where}: {len(got)} rows, expected {len(rows)}")
    for r, expected in enumerate(rows):
        expected = expected + [None] * (width - len(expected))
        actual = got[r] if r < len(got) else [None] * width
        for c in range(width):
            if not same(actual[c], expected[c]):
                failures.append(f"{where} row {r + 1} column {c + 1}: {actual[c]!r} ({type(actual[c]).__name__}), "
                                f"expected {expected[c]!r} ({type(expected[c]).__name__})")


def check_xlsx(folder):
    for lang in ("pl", "en"):
        path = os.path.join(folder, f"fixture-{lang}.xlsx")
        try:
            book = openpyxl.load_workbook(path)
        except Exception as error:  # a cell or attribute openpyxl cannot read
            failures.append(f"{path}: openpyxl cannot read it: {error!r}")
            continue
        if book.sheetnames != SHEETS[lang]:
            failures.append(f"{path}: sheets {book.sheetnames}")
            continue
        sheet = book[SHEETS[lang][0]]
        check_rows(f"{path} records", sheet, [HEADERS[lang]] + records(lang), 15)
        if sheet.freeze_panes != "A2":
            failures.append(f"{path}: frozen at {sheet.freeze_panes}, expected the header row (A2)")
        if sheet.auto_filter.ref != "A1:O5":
            failures.append(f"{path}: autofilter {sheet.auto_filter.ref}, expected A1:O5")
        if not all(sheet.cell(1, c).font.b for c in range(1, 16)):
            failures.append(f"{path}: the header row is not bold")
        for letter in "ACEO":
            if not sheet.column_dimensions[letter].width or sheet.column_dimensions[letter].width < 6:
                failures.append(f"{path}: column {letter} has no width of its own")
        if sheet["E2"].number_format != "yyyy-mm-dd hh:mm:ss" or sheet["G2"].number_format != "0.0":
            failures.append(f"{path}: formats {sheet['E2'].number_format!r}, {sheet['G2'].number_format!r}")
        check_rows(f"{path} summary", book[SHEETS[lang][1]], summary(lang), 8)


def check_calc(folder):
    soffice = shutil.which("soffice") or shutil.which("libreoffice")
    if soffice is None:
        print("SKIP: LibreOffice (libreoffice-calc-nogui) is not installed")
        sys.exit(SKIP)
    # Separator, text delimiter, UTF-8, from line 1, standard columns, the language,
    # quoted fields not forced to text, special numbers (dates) detected.
    options = {"pl": "CSV:59,34,76,1,,1045,false,true", "en": "CSV:44,34,76,1,,1033,false,true"}
    for lang in ("pl", "en"):
        source = os.path.join(folder, f"fixture-{lang}.csv")
        out = os.path.join(folder, f"calc-{lang}")
        profile = tempfile.mkdtemp(prefix="zev-calc-profile-")
        try:
            run = subprocess.run(
                [soffice, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
                 f"--infilter={options[lang]}", "--convert-to", "xlsx", "--outdir", out, source],
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=180, text=True)
        finally:
            shutil.rmtree(profile, ignore_errors=True)
        converted = os.path.join(out, f"fixture-{lang}.xlsx")
        if run.returncode != 0 or not os.path.exists(converted):
            failures.append(f"LibreOffice could not open {source}: {run.stdout}")
            continue
        book = openpyxl.load_workbook(converted)
        expected = records(lang)
        # CSV carries no types: the name of a kind without one is its code, which a
        # spreadsheet rightly reads as a number.
        expected[3][2] = 200
        check_rows(f"{source} in Calc", book.worksheets[0], [HEADERS[lang]] + expected, 15)


def check_same(a, b):
    books = []
    for path in (a, b):
        try:
            books.append(openpyxl.load_workbook(path))
        except Exception as error:
            failures.append(f"{path}: openpyxl cannot read it: {error!r}")
            return
    first, second = books
    if first.sheetnames != second.sheetnames:
        failures.append(f"sheets {first.sheetnames} against {second.sheetnames}")
        return
    cells = 0
    for name in first.sheetnames:
        x, y = first[name], second[name]
        if (x.max_row, x.max_column) != (y.max_row, y.max_column):
            failures.append(f"{name}: {x.max_row}x{x.max_column} against {y.max_row}x{y.max_column}")
            continue
        if x.freeze_panes != y.freeze_panes or x.auto_filter.ref != y.auto_filter.ref:
            failures.append(f"{name}: frozen {x.freeze_panes}/{y.freeze_panes}, "
                            f"autofilter {x.auto_filter.ref}/{y.auto_filter.ref}")
        for row_x, row_y in zip(x.iter_rows(), y.iter_rows()):
            for p, q in zip(row_x, row_y):
                cells += 1
                if type(p.value) is not type(q.value) or p.value != q.value or p.number_format != q.number_format:
                    failures.append(f"{name} {p.coordinate}: {p.value!r} ({p.number_format}) against "
                                    f"{q.value!r} ({q.number_format})")
    if cells == 0:
        failures.append("no cells at all")


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "same":
        check_same(sys.argv[2], sys.argv[3])
        for f in failures[:20]:
            print("FAIL:", f)
        return 1 if failures else 0
    if len(sys.argv) != 3 or sys.argv[1] not in ("xlsx", "calc"):
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory(prefix="zev-full-export-") as folder:
        # Written in a Polish locale, whose decimal comma must not reach the
        # spreadsheet's numbers (a window program's toolkit sets the user's locale).
        env = dict(os.environ)
        locales = os.path.join(folder, "locales")
        os.makedirs(locales)
        made = shutil.which("localedef") and subprocess.run(
            ["localedef", "-i", "pl_PL", "-f", "UTF-8", os.path.join(locales, "pl_PL.UTF-8")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode in (0, 1)
        if made and os.path.isdir(os.path.join(locales, "pl_PL.UTF-8")):
            env.update(LOCPATH=locales, LC_ALL="pl_PL.UTF-8")
        else:
            print("note: no pl_PL locale could be made; the files are written in the C locale")
        written = subprocess.run([sys.argv[2], folder], env=env)
        if written.returncode != 0:
            print(f"{sys.argv[2]} failed ({written.returncode})")
            return 1
        (check_xlsx if sys.argv[1] == "xlsx" else check_calc)(folder)
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("all cells as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
