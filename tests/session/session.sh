#!/usr/bin/env bash
# Writes a scripted session of a few hundred lines that uses every construct of the shell's
# language, failing redirections, missing programs, here-documents and export/unset churn.
# Usage: session.sh DIR  (the session's files are made inside DIR)
set -eu
dir=$1
mkdir -p "$dir/sub" "$dir/ro"
printf 'alpha\nbeta\ngamma\n' > "$dir/in.txt"
printf '#!/bin/sh\nexit 3\n' > "$dir/three.sh"
chmod +x "$dir/three.sh"
printf 'not executable\n' > "$dir/plain.txt"
for round in 1 2 3 4 5 6 7 8 9 10; do
    cat <<LINES
echo round $round
echo -n no newline
echo
pwd
pwd | cat
echo a b c | wc -w
cat < in.txt | grep a | wc -l
cat<in.txt>out$round.txt
cat out$round.txt
echo appended >> app.txt
echo one > f1 > f2
cat f1 f2
cat < missing$round
echo x > ro/nope/file
echo hi > sub
cat < sub
echo hi >
cat <
echo hi > >>
cat << >
nosuchprogram$round
nosuch | cat | wc -c
./plain.txt
./missing.sh
/bin/true
/bin/false
echo \$?
./three.sh
echo \$?
echo \$?
cat << EOF
heredoc line \$HOME
'quoted \$HOME'
EOF
cat << A << B | wc -l
a1
A
b1
b2
B
cat << "E N D"
text
E N D
export V$round=value$round
export V$round+=more
export W$round
export 1bad A-B= =x
export | grep V$round
env | wc -l
unset V$round W$round 1bad
unset
echo \$V$round\$HOME
echo "\$HOME" '\$HOME'
echo \$NOPE
cd sub
pwd
cd ..
cd nowhere
cd a b
cd
cd $dir
echo '|' "<" '>>'
ls | /bin/cat | /bin/cat | wc -l
yes | head -1
echo done $round
LINES
done
echo "exit 0"
