// The pipeline a user could script in place of "dorv /y": mdir and mtype
// DESCRIPT.ION for each image, one awk turning what they print into the rows dorv
// files, and one sqlite3 transaction that deletes the labels' old rows and imports
// the new ones.
//
// The awk files what dorv files for the disks this benchmark makes: 8.3 names
// (no long names), every root entry with mdir's size, date and time as the rows
// store them, a subdirectory's row with "<DIR> " before its description, no row
// for DESCRIPT.ION, and the free-space row. A description is the first line whose
// first word is the entry's name, in any case, cut at a Ctrl-D; quoted names are
// not read. A disk without a label, or with a label an earlier disk of the run
// took, is filed under its file name without the extension, upper-cased; the
// benchmark's names are valid labels and never clash, so neither folding nor ~N
// is done.
#pragma once

#include <string>

namespace dorv::bench {

inline constexpr const char* kPeerScript = R"(# shelf rows catalogue awk-program sql
shelf=$1 rows=$2 catalogue=$3 program=$4 sql=$5
for image in "$shelf"/*.img; do
  printf '\n\f%s\n' "$image"
  mdir -a -i "$image" ::
  printf '\n\f\n'
  mtype -i "$image" ::DESCRIPT.ION 2>/dev/null
done | awk -f "$program" > "$rows" || exit 1
sqlite3 "$catalogue" < "$sql"
)";

inline constexpr const char* kPeerAwk = R"(# Tab-separated rows: label, name, size, date, time, description, kind.
BEGIN { OFS = "\t" }

function trimmed(text) { sub(/ +$/, "", text); return text }

function flush(   row_label, base, i, key, extension, text, ymd, hm) {
  if (path == "") return
  row_label = label
  if (row_label == "" || (row_label in used)) {
    base = path
    sub(/.*\//, "", base)
    sub(/\.[^.]*$/, "", base)
    row_label = substr(toupper(base), 1, 11)
  }
  used[row_label] = 1
  row_label = sprintf("%-11s", row_label)
  for (i = 1; i <= count; i++) {
    key = trimmed(names[i])
    extension = trimmed(extensions[i])
    if (extension != "") key = key "." extension
    if (!directories[i] && key == "DESCRIPT.ION") continue
    text = sprintf("%-200s", (key in descriptions) ? descriptions[key] : " ")
    if (directories[i]) text = substr("<DIR> " text, 1, 200)
    split(dates[i], ymd, "-")
    split(times[i], hm, ":")
    print row_label, names[i] "." extensions[i], sizes[i], sprintf("%2d-%02d-%02d", ymd[2], ymd[3], ymd[1] % 100),
          sprintf("%2d:%02d ", hm[1], hm[2]), text, directories[i] ? "D" : ""
  }
  print row_label, "", free, "", "", "", "F"
  path = ""; label = ""; free = 0; count = 0
  split("", descriptions)
}

index($0, "\f") == 1 {
  if (length($0) > 1) {
    flush()
    path = substr($0, 2)
    listing = 1
  } else {
    listing = 0
  }
  next
}

listing {
  if (index($0, " Volume in drive : ") == 1) {
    if ($0 ~ / has no label/) {
      label = ""
    } else {
      label = $0
      sub(/^ Volume in drive : is /, "", label)
      label = trimmed(label)
    }
    next
  }
  if ($0 ~ / bytes free$/) {
    free = $0
    gsub(/[^0-9]/, "", free)
    next
  }
  if (substr($0, 1, 1) == " " || length($0) < 13) next
  n = split(substr($0, 13), fields, " ")
  if (n < 3 || fields[2] !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) next
  if (fields[1] != "<DIR>" && fields[1] !~ /^[0-9]+$/) next
  count++
  names[count] = substr($0, 1, 8)
  extensions[count] = substr($0, 10, 3)
  directories[count] = fields[1] == "<DIR>"
  sizes[count] = directories[count] ? 0 : fields[1]
  dates[count] = fields[2]
  times[count] = fields[3]
  next
}

{
  line = $0
  sub(/\r$/, "", line)
  cut = index(line, "\004")
  if (cut) line = substr(line, 1, cut - 1)
  sub(/^[ \t]+/, "", line)
  word = line
  sub(/[ \t].*/, "", word)
  if (word == "") next
  rest = substr(line, length(word) + 2)
  if (rest !~ /[^ \t]/) next
  word = toupper(word)
  if (!(word in descriptions)) descriptions[word] = substr(rest, 1, 200)
}

END { flush() }
)";

// The import, for a rows file at `rows` (a path without blanks or quotes).
inline std::string PeerSql(const std::string& rows) {
  return ".bail on\n"
         "BEGIN IMMEDIATE;\n"
         "CREATE TEMP TABLE shelf (label TEXT, name TEXT, size INTEGER, date TEXT, time TEXT, description TEXT, "
         "kind TEXT);\n"
         ".mode tabs\n"
         ".import " + rows + " shelf\n"
         "DELETE FROM CatTable2 WHERE CDISKLABEL IN (SELECT CAST(label AS BLOB) FROM shelf);\n"
         "INSERT INTO CatTable2 (CDISKLABEL, CFILENAME, CFILESIZE, CFILEDATE, CFILETIME, CFILEDESC, CFLAG1, CFLAG2)\n"
         "  SELECT CAST(label AS BLOB),\n"
         "         CASE kind WHEN 'F' THEN zeroblob(12) ELSE CAST(name AS BLOB) END,\n"
         "         size,\n"
         "         CASE kind WHEN 'F' THEN zeroblob(8) ELSE CAST(date AS BLOB) END,\n"
         "         CASE kind WHEN 'F' THEN zeroblob(6) ELSE CAST(time AS BLOB) END,\n"
         "         CASE kind WHEN 'F' THEN zeroblob(200) ELSE CAST(description AS BLOB) END,\n"
         "         CASE kind WHEN 'F' THEN x'46' WHEN 'D' THEN x'44' ELSE x'00' END,\n"
         "         0\n"
         "  FROM shelf;\n"
         "COMMIT;\n";
}

}  // namespace dorv::bench
