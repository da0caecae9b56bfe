# The README's commands and the developers' checks. Every target installs the Debian
# packages it needs when they are missing, so each works on a fresh Debian machine as root.
#
#   make demo          builds kestrax and runs it on a small example container
#   make test          builds everything and runs the whole test suite (ISAL=OFF: with zlib's
#                      inflate alone)
#   make install       installs kestrax, its man page and bash completion (PREFIX, DESTDIR)
#   make package       builds the Debian package in $(BUILD)/package
#   make sanitize      the test suite built with clang, AddressSanitizer and UBSan
#   make tsan          the test suite built with clang and ThreadSanitizer, which watches the
#                      threads that decode ahead of the writer
#   make fuzz          the fuzz target for FUZZ_SECONDS on a corpus made by the test suite
#   make tidy          clang-tidy's bug-prone and performance checks (.clang-tidy) on src/
#   make format-check  fails when a source file is not formatted with .clang-format
#   make format        formats every source file
#   make formats-doc   writes docs/formats.md and the man page's format list from the registry
#   make check-builds  Release, RelWithDebInfo and Debug with g++ and clang, and the
#                      packager's build without GoogleTest, all without a warning
#   make bench         Release build against tar, cp, bare copy loops and plain zlib and LZSS
#                      programs: a table of medians (BENCH_RUNS runs each, data made once in
#                      BENCH_DATA)
BUILD ?= build
PREFIX ?= /usr/local
FUZZ_SECONDS ?= 60
BENCH_RUNS ?= 5
BENCH_DATA ?= $(BUILD)/bench-data
JOBS := $(shell nproc 2>/dev/null || echo 4)

# ISA-L inflates zlib streams where Debian builds it; elsewhere zlib alone does.
ARCH := $(shell dpkg --print-architecture 2>/dev/null)
ISAL_PACKAGES := $(if $(filter amd64 arm64,$(ARCH)),libisal-dev)
TOOL_PACKAGES = g++ cmake make pkg-config zlib1g-dev liblz4-dev libzstd-dev nlohmann-json3-dev libfuse3-dev $(ISAL_PACKAGES)
TEST_PACKAGES = $(TOOL_PACKAGES) fuse3 gcc libc6-dev libgtest-dev libbenchmark-dev pkg-config groff-base
# llvm brings llvm-symbolizer, which gives sanitizer reports their file names and lines.
CLANG_PACKAGES = $(TEST_PACKAGES) clang libclang-rt-dev llvm
PACKAGE_PACKAGES = $(TOOL_PACKAGES) dpkg-dev file
FORMAT_PACKAGES = clang-format
BENCH_PACKAGES = $(TOOL_PACKAGES) gcc libc6-dev tar

# $(call install_missing,PACKAGES)
install_missing = @missing=""; for p in $(1); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

# ISAL=OFF builds with zlib's inflate alone.
ISAL ?= ON
CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRAX_WERROR=ON \
  -DKESTRAX_ISAL=$(ISAL)
SANITIZE_BUILD = $(abspath $(BUILD))/sanitize
TSAN_BUILD = $(abspath $(BUILD))/tsan
# Repeats each failed test's first failure after ctest's summary.
FAILED_TESTS = $(CURDIR)/tools/failed_tests.sh
SOURCES = find src tests bench fuzz tools \( -name '*.cpp' -o -name '*.h' \) | sort

.PHONY: all deps build test demo install package sanitize tsan fuzz tidy format-check format formats-doc \
	check-builds bench clean

all: build

deps:
	$(call install_missing,$(TEST_PACKAGES))

build: deps
	$(CONFIGURE) -DBUILD_TESTING=ON
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) || { $(FAILED_TESTS) .; exit 1; }

# Only the tool: the demo needs neither the tests nor GoogleTest.
demo:
	$(call install_missing,$(TOOL_PACKAGES))
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target kestrax
	sh demo/run.sh $(BUILD)/kestrax

install:
	$(call install_missing,$(TOOL_PACKAGES))
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target kestrax kestrax_man
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Debian's hardening flags, as dpkg-buildflags gives them to every package it builds (with
# bindnow too); the Release build's -O3 follows them and wins over their -O2.
package:
	$(call install_missing,$(PACKAGE_PACKAGES))
	eval "$$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)" && \
	cmake -S . -B $(BUILD)/package -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESTRAX_WERROR=ON \
	  -DCMAKE_INSTALL_PREFIX=/usr \
	  -DCMAKE_CXX_FLAGS="$$CPPFLAGS $$CXXFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$$LDFLAGS" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$$LDFLAGS"
	cmake --build $(BUILD)/package -j $(JOBS)
	cd $(BUILD)/package && rm -f *.deb && cpack -G DEB
# CPack gives a library package maintainer scripts that call ldconfig; its trigger does
# that job, as Debian asks.
	cd $(BUILD)/package && for deb in libkestrax[0-9]*_*.deb; do \
	  rm -rf unpacked && dpkg-deb -R "$$deb" unpacked && rm -f unpacked/DEBIAN/postinst unpacked/DEBIAN/postrm && \
	  dpkg-deb --root-owner-group -Zxz -b unpacked "$$deb" >/dev/null && rm -rf unpacked; \
	done
	@ls $(BUILD)/package/*.deb

# Every sanitizer report, also one of the tool that a test starts, lands in
# sanitizer-reports, and any report fails the target.
sanitize:
	$(call install_missing,$(CLANG_PACKAGES))
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKESTRAX_SANITIZE=ON -DBUILD_TESTING=ON -DKESTRAX_WERROR=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	@rm -rf $(SANITIZE_BUILD)/sanitizer-reports && mkdir -p $(SANITIZE_BUILD)/sanitizer-reports
	@cd $(SANITIZE_BUILD) && \
	  ASAN_OPTIONS=abort_on_error=1:log_path=$(SANITIZE_BUILD)/sanitizer-reports/asan \
	  UBSAN_OPTIONS=abort_on_error=1:print_stacktrace=1:log_path=$(SANITIZE_BUILD)/sanitizer-reports/ubsan \
	  ctest --output-on-failure -j $(JOBS); status=$$?; \
	  [ $$status -eq 0 ] || $(FAILED_TESTS) .; \
	  reports=$$(ls sanitizer-reports | wc -l); \
	  if [ "$$reports" -gt 0 ]; then \
	    for f in $$(ls sanitizer-reports | head -n 3); do cat sanitizer-reports/$$f; done; \
	    echo "make sanitize: $$reports sanitizer reports in $(SANITIZE_BUILD)/sanitizer-reports"; \
	    exit 1; \
	  fi; \
	  exit $$status

# Every ThreadSanitizer report, also one of the tool that a test starts, fails the target. The
# runs decode on eight threads whatever the machine has. A C program built without the
# sanitizer cannot link the library built with it, so the installed library's test is left
# out, as in the sanitize build.
tsan:
	$(call install_missing,$(CLANG_PACKAGES))
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBUILD_TESTING=ON -DKESTRAX_WERROR=ON \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	@rm -rf $(TSAN_BUILD)/tsan-reports && mkdir -p $(TSAN_BUILD)/tsan-reports
	@cd $(TSAN_BUILD) && \
	  KESTRAX_JOBS=8 TSAN_OPTIONS=halt_on_error=1:log_path=$(TSAN_BUILD)/tsan-reports/tsan \
	  ctest --output-on-failure -j $(JOBS) -E '^c_library_installed$$'; status=$$?; \
	  [ $$status -eq 0 ] || $(FAILED_TESTS) .; \
	  reports=$$(ls tsan-reports | wc -l); \
	  if [ "$$reports" -gt 0 ]; then \
	    for f in $$(ls tsan-reports | head -n 3); do cat tsan-reports/$$f; done; \
	    echo "make tsan: $$reports ThreadSanitizer reports in $(TSAN_BUILD)/tsan-reports"; \
	    exit 1; \
	  fi; \
	  exit $$status

fuzz:
	$(call install_missing,$(CLANG_PACKAGES))
	sh fuzz/run.sh $(FUZZ_SECONDS)

tidy:
	$(call install_missing,$(TOOL_PACKAGES) clang-tidy)
	cmake -S . -B $(BUILD)/tidy -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF
	run-clang-tidy -p $(BUILD)/tidy -quiet '$(CURDIR)/src/'

format-check:
	$(call install_missing,$(FORMAT_PACKAGES))
	$(SOURCES) | xargs clang-format --dry-run -Werror

format:
	$(call install_missing,$(FORMAT_PACKAGES))
	$(SOURCES) | xargs clang-format -i

formats-doc:
	$(call install_missing,$(TOOL_PACKAGES))
	$(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS) --target formats-doc

check-builds:
	$(call install_missing,$(CLANG_PACKAGES))
	sh tools/check_builds.sh $(BUILD)

# Not a test: nothing here asserts a time. Warnings are not errors here: g++ 12 at -O3 reports
# a false -Wrestrict inside libstdc++ (GCC bug 105651), and a measurement should not stop
# for it.
bench:
	$(call install_missing,$(BENCH_PACKAGES))
	cmake -S . -B $(BUILD)/release -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DKESTRAX_WERROR=OFF
	cmake --build $(BUILD)/release -j $(JOBS) --target kestrax
	bash bench/run.sh $(BUILD)/release/kestrax $(BENCH_DATA) $(BENCH_RUNS)

clean:
	rm -rf $(BUILD)
