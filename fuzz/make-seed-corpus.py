#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/.

usage: fuzz/make-seed-corpus.py SMALL_DEMO LARGE_DEMO
SMALL_DEMO, LARGE_DEMO: installations made by
  make-demo-installation DIR --articles 5 --datanorm 3
  make-demo-installation DIR --articles 60 --datanorm 40
Crash inputs found by the fuzzers are kept beside the seeds by hand
(corpus/TARGET/crash-*); this script leaves them alone.
"""
import pathlib
import sqlite3
import struct
import sys
import tempfile

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"
# The order of the Paradox target's name and extension tables.
TABLES = ["STSTEUER", "ADRESSEN", "ARTIKEL"]
EXTENSIONS = [".DB", ".PX", ".XG0", ".YG0", ".XG1", ".YG1", ".X02", ".Y02"]


def paradox_input(table, files):
    """files: list of (extension, bytes)."""
    out = bytes([TABLES.index(table)])
    for ext, data in files:
        out += bytes([EXTENSIONS.index(ext)]) + struct.pack("<I", len(data)) + data
    return out


def paradox_seeds(small, large):
    seeds = {}
    tenant = small / "MAND001"
    for db in sorted(tenant.glob("*.DB")):
        stem = db.stem
        table = stem if stem in TABLES else "ARTIKEL"
        files = [(".DB", db.read_bytes())]
        for ext in EXTENSIONS[1:]:
            index = db.with_suffix(ext)
            if index.exists():
                files.append((ext, index.read_bytes()))
        seeds[f"{stem.lower()}"] = paradox_input(table, files)
        if len(files) > 1:
            seeds[f"{stem.lower()}-without-index-files"] = paradox_input(table, files[:1])
    system = small / "System" / "STMAND.DB"
    seeds["stmand"] = paradox_input("ARTIKEL", [(".DB", system.read_bytes()),
                                                (".PX", system.with_suffix(".PX").read_bytes())])
    for stem in ["ARTIKEL", "ARTPREIS"]:
        db = large / "MAND001" / f"{stem}.DB"
        seeds[f"{stem.lower()}-several-blocks"] = paradox_input(
            "ARTIKEL", [(".DB", db.read_bytes()), (".PX", db.with_suffix(".PX").read_bytes())])
    # The tax key table under the name of a table without catalog indexes, and
    # its index files beside another table's data.
    ststeuer = tenant / "STSTEUER"
    seeds["ststeuer-as-other-table"] = paradox_input(
        "ARTIKEL", [(".DB", (tenant / "STSTEUER.DB").read_bytes()),
                    (".XG0", (tenant / "STSTEUER.XG0").read_bytes())])
    seeds["foreign-index-files"] = paradox_input(
        "ADRESSEN", [(".DB", (tenant / "ADRESSEN.DB").read_bytes()),
                     (".XG0", ststeuer.with_suffix(".XG0").read_bytes()),
                     (".YG0", ststeuer.with_suffix(".YG0").read_bytes())])
    seeds["empty"] = b""
    return seeds


def sqlite_file(statements):
    with tempfile.TemporaryDirectory() as tmp:
        path = pathlib.Path(tmp) / "Artikel.tdbt"
        db = sqlite3.connect(path)
        for sql in statements:
            db.execute(sql)
        db.commit()
        db.close()
        return path.read_bytes()


def datanorm_seeds(small, large):
    seeds = {
        "demo-3-articles": (small / "MAND001" / "Datanorm" / "Artikel.tdbt").read_bytes(),
        "demo-40-articles": (large / "MAND001" / "Datanorm" / "Artikel.tdbt").read_bytes(),
        "empty": b"",
        "not-sqlite": b"TurboDB table, not an SQLite database\n",
    }
    made = {
        "other-table": ["CREATE TABLE Lieferant (Nr INTEGER PRIMARY KEY, Name TEXT)"],
        "text-key": ["CREATE TABLE Artikel (Artikelnummer TEXT PRIMARY KEY, Mehrwertsteuer INTEGER)",
                     "INSERT INTO Artikel VALUES ('A1', 1)"],
        "no-key": ["CREATE TABLE Artikel (Identnummer INTEGER, Mehrwertsteuer INTEGER)",
                   "INSERT INTO Artikel VALUES (1, 1)"],
        "blob-column": ["CREATE TABLE Artikel (Identnummer INTEGER PRIMARY KEY, Bild BLOB)"],
        "view": ["CREATE TABLE t (Identnummer INTEGER PRIMARY KEY, Mehrwertsteuer INTEGER)",
                 "CREATE VIEW Artikel AS SELECT * FROM t"],
        "mixed-values": ["CREATE TABLE Artikel (Identnummer INTEGER PRIMARY KEY, Artikelnummer TEXT, "
                         "Mehrwertsteuer INTEGER, \"VKPreis1 Netto\" REAL, \"VKPreis1 Brutto\" DOUBLE)",
                         "CREATE INDEX nr ON Artikel (Artikelnummer)",
                         "INSERT INTO Artikel VALUES (-5, NULL, 'x', 'abc', X'00ff')",
                         "INSERT INTO Artikel VALUES (9223372036854775807, 'Ü€', 1e308, NULL, -0.0)"],
    }
    for name, statements in made.items():
        seeds[name] = sqlite_file(statements)
    return seeds


def ini_input(text, section, key, value):
    return text + b"\0" + section + b"\0" + key + b"\0" + value


def ini_seeds(small):
    seeds = {}
    for path in [small / "Programm" / "Privat" / "Ben1.ini", small / "MAND001" / "B190.ini",
                 small / "Programm" / "VARNEX.INI"]:
        text = path.read_bytes()
        stem = path.stem.lower()
        seeds[f"{stem}-existing-key"] = ini_input(text, b"ARTIKEL", b"Steuerschluessel", b"16")
        seeds[f"{stem}-new-key"] = ini_input(text, b"projekt", b"MwStNeu", b"5")
        seeds[f"{stem}-new-section"] = ini_input(text, b"Neu", b"Schl\xfcssel", b"\"7\"")
        seeds[f"{stem}-default-write"] = text
    hand_made = {
        "crlf-duplicates": (b"[A]\r\nK = 1 \r\nk=2\r\n[a]\r\nK=3\r\n", b"a", b"K", b"9"),
        "lf-no-final-line-end": (b"[A]\nX=1\n[B]\nY=2", b"B", b"Z", b"3"),
        "quoted-and-comments": (b"; c\r\n[A]\r\nQ=\"  q  \"\r\n;K=1\r\n\r\n[B]\r\n", b"A", b"K", b"  blank  "),
        "section-without-entries": (b"[A]\r\n[B]\r\nX=1\r\n", b"A", b"K", b"1"),
        "umlauts": (b"[\xdcbersicht]\r\nGr\xf6\xdfe=5\r\n", b"\xfcBERSICHT", b"GR\xd6\xdfE", b"\x80 \xff"),
        "empty-file": (b"", b"S", b"K", b""),
        "cr-only": (b"[A]\rK=1\r", b"A", b"K", b"2"),
        "brackets-and-equals": (b"[a]b]\r\n x = = y\r\n[c\r\n", b"a]b", b"x", b"]"),
        "invalid-key": (b"[A]\r\nK=1\r\n", b"A", b"", b"1"),
    }
    for name, args in hand_made.items():
        seeds[name] = ini_input(*args)
    return seeds


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for name, data in seeds.items():
        (folder / f"seed-{name}").write_bytes(data)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    small, large = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    write("paradox", paradox_seeds(small, large))
    write("datanorm", datanorm_seeds(small, large))
    write("ini", ini_seeds(small))


if __name__ == "__main__":
    main()
