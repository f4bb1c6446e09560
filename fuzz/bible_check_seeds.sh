#!/usr/bin/env bash
# Writes the seeds of the Bible database check (tests/fuzz/bible_check): small sound databases
# and hostile ones, each in pages of 512 bytes to keep them small. Needs the sqlite3 program.
#   fuzz/bible_check_seeds.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-tests/fuzz/bible_check}
mkdir -p "$out"

sound="CREATE TABLE book (id INTEGER PRIMARY KEY, name TEXT);
CREATE TABLE verse (id INTEGER PRIMARY KEY, book_id INTEGER, chapter INTEGER, text TEXT);
INSERT INTO book (name) VALUES ('Gênesis'), ('Êxodo'), ('Levítico');
INSERT INTO verse (book_id, chapter, text) VALUES (1, 1, 'No princípio'), (1, 1, 'A terra'),
  (1, 2, 'Assim'), (2, 1, 'Estes'), (3, 1, 'Chamou'), (3, 2, NULL), (NULL, 1, 'sem livro');"

seed() {
  local name=$1 sql=$2
  rm -f "$out/$name"
  printf 'PRAGMA page_size = 512;\n%s\n' "$sql" | sqlite3 "$out/$name"
}

seed sound "$sound"
seed sound_indexed "$sound
CREATE INDEX verse_book_chapter ON verse (book_id, chapter); ANALYZE;"
seed endless_view "CREATE TABLE verse (book_id INTEGER, chapter INTEGER, text TEXT);
CREATE VIEW book AS WITH RECURSIVE r(name) AS (SELECT 'x' UNION ALL SELECT name FROM r) SELECT name FROM r;"
seed generated_text "CREATE TABLE book (name TEXT); INSERT INTO book VALUES ('Rute');
CREATE TABLE verse (book_id INTEGER, chapter INTEGER, body TEXT,
  text TEXT GENERATED ALWAYS AS (printf('%.*c', 900000000, 'x')));
INSERT INTO verse (book_id, chapter, body) VALUES (1, 1, 'a');"
seed trigger "$sound
CREATE TABLE seen (x);
CREATE TRIGGER on_index AFTER INSERT ON verse BEGIN INSERT INTO seen VALUES (new.text); END;"
# A constraint whose one call of printf runs for seconds: the check must not evaluate it.
seed slow_constraint "$sound
PRAGMA ignore_check_constraints = ON;
CREATE TABLE notes (x CHECK (length(printf('%.*c', 2000000000, 'x')) > 0));
INSERT INTO notes VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9), (10);"
seed virtual_book "CREATE VIRTUAL TABLE book USING fts5(name); INSERT INTO book VALUES ('Jó');
CREATE TABLE verse (book_id INTEGER, chapter INTEGER, text TEXT);"
seed upper_case "CREATE TABLE BOOK (NAME TEXT); INSERT INTO BOOK VALUES ('Salmos');
CREATE TABLE Verse (Book_Id INTEGER, Chapter INTEGER, Text TEXT); INSERT INTO Verse VALUES (1, 9223372036854775807, 'x');"
# A sound file whose second half of pages is overwritten.
cp "$out/sound" "$out/damaged"
size=$(stat -c %s "$out/damaged")
dd if=/dev/zero bs=1 count=$((size / 2 - 100)) seek=$((size / 2)) conv=notrunc of="$out/damaged" status=none
head -c 100 "$out/sound" > "$out/header_only"
