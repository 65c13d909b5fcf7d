#!/usr/bin/env bash
# Shows that an incremental build survives the two changes that used to break it: a file moved to
# another sub-folder, and a new header whose only content is a Q_OBJECT class (in a library and in a
# test suite). Works on a scratch copy of the tree (tracked and new files, nothing of build/), builds
# only the foundation library and its test suite, and removes the copy afterwards.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-incremental.XXXXXX")
trap '[ "${TESSALY_KEEP_SCRATCH:-}" ] || rm -rf "$scratch"' EXIT
jobs=${TESSALY_JOBS:-$(nproc 2>/dev/null || echo 2)}
# Paths below the copy are hashed relative to it, so every run shares the compiler cache.
export CCACHE_BASEDIR=$scratch

cd "$root"
mkdir "$scratch/tree"
git ls-files -z --cached --others --exclude-standard |
    tar --null --files-from=- --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$scratch/tree"
cd "$scratch/tree"
git init -q && git add -A && git -c user.name=check -c user.email=check@localhost commit -qm tree

build() {
    cmake --build "$scratch/build" -j "$jobs" --target tessaly_tests_foundation
    QT_QPA_PLATFORM=offscreen TESSALY_UNDER_TEST=1 "$scratch/build/tests/foundation/tessaly_tests_foundation" \
        --gtest_brief=1 "$@"
}

echo "== from scratch"
cmake -S . -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_BUILD_BENCH=OFF -DTESSALY_TEST_HOOKS=ON >/dev/null
build

echo "== after git mv of a header and its source to another sub-folder"
mkdir -p src/foundation/time
git mv src/foundation/text/Iso8601.h src/foundation/time/Iso8601.h
git mv src/foundation/text/Iso8601.cpp src/foundation/time/Iso8601.cpp
git grep -lz '"foundation/text/Iso8601.h"' | xargs -0 sed -i 's|"foundation/text/Iso8601.h"|"foundation/time/Iso8601.h"|'
build

echo "== after adding header-only Q_OBJECT classes to the library and to the test suite"
cat > src/foundation/ScratchSignal.h <<'CPP'
#pragma once
#include <QObject>
namespace tessaly {
class ScratchSignal : public QObject {
    Q_OBJECT
public:
    void fire(int value) { Q_EMIT fired(value); }
Q_SIGNALS:
    void fired(int value);
};
}  // namespace tessaly
CPP
cat > tests/foundation/ScratchListener.h <<'CPP'
#pragma once
#include <QObject>
class ScratchListener : public QObject {
    Q_OBJECT
public:
    int heard = 0;
public Q_SLOTS:
    void hear(int value) { heard = value; }
};
CPP
cat > tests/foundation/ScratchSignalTests.cpp <<'CPP'
#include "foundation/ScratchSignal.h"
#include "ScratchListener.h"
#include <gtest/gtest.h>
TEST(ScratchSignal, ReachesAHeaderOnlyListener) {
    tessaly::ScratchSignal signal;
    ScratchListener listener;
    QObject::connect(&signal, &tessaly::ScratchSignal::fired, &listener, &ScratchListener::hear);
    signal.fire(7);
    EXPECT_EQ(listener.heard, 7);
}
CPP
build

echo "Incremental builds pass"
