# SPDX-License-Identifier: Apache-2.0
# The two commands of the README's quick start, and the one step that
# installs what they need; then installing (make install PREFIX=...) and the
# Debian package (make deb).
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?= /usr/local
# Man pages: AUTO builds them when scdoc is there (make bench needs none);
# check and deb require them.
MAN_PAGES ?= AUTO

# Debian packages each target needs.
BENCH_PACKAGES := cmake make g++ libcli11-dev nlohmann-json3-dev libboost-dev gnuplot-nox \
                  libsqlite3-dev libsqlitecpp-dev libre2-dev pkg-config
CHECK_PACKAGES := $(BENCH_PACKAGES) libgtest-dev python3 python3-jsonschema jq scdoc man-db
# CPack's DEB generator reads dependencies with dpkg-shlibdeps (dpkg-dev),
# which needs file.
DEB_PACKAGES := $(BENCH_PACKAGES) scdoc dpkg-dev file
CI_PACKAGES := $(CHECK_PACKAGES) $(filter-out $(CHECK_PACKAGES),$(DEB_PACKAGES)) \
  clang clang-format chromium lintian ansible-core libbenchmark-tools python3-scipy

.PHONY: all bench check deps hosts configure programs install deb clean print-ci-packages
MAKEFLAGS += --no-print-directory

all: programs

# Installs the packages in PACKAGES that dpkg-query does not report as
# installed: as root with apt-get, otherwise it stops with the command to run.
deps:
	@if ! command -v dpkg-query >/dev/null 2>&1; then \
	  echo "deps: no dpkg-query here; make sure these are installed: $(PACKAGES)"; exit 0; \
	fi; \
	missing=""; \
	for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q 'install ok installed' \
	    || missing="$$missing $$p"; \
	done; \
	[ -z "$$missing" ] && exit 0; \
	if [ "$$(id -u)" -ne 0 ]; then \
	  echo "deps: missing packages:$$missing"; \
	  echo "deps: run: sudo apt-get update && sudo apt-get install -y --no-install-recommends$$missing"; \
	  exit 1; \
	fi; \
	echo "deps: installing$$missing"; \
	export DEBIAN_FRONTEND=noninteractive; \
	apt-get update && apt-get install -y --no-install-recommends $$missing

# conn_teardown connects to "localhost": a root without /etc/hosts (a minimal
# debootstrap) resolves no name, and every connection would fail.  As root,
# Debian's default file is written where there is none; nothing else is
# touched.
hosts:
	@[ -e /etc/hosts ] && exit 0; \
	getent ahostsv4 localhost >/dev/null 2>&1 && exit 0; \
	if [ "$$(id -u)" -ne 0 ]; then \
	  echo "hosts: \"localhost\" does not resolve and there is no /etc/hosts: conn_teardown cannot connect; create it as root"; \
	  exit 0; \
	fi; \
	echo "hosts: writing /etc/hosts (localhost), which this machine lacks"; \
	printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > /etc/hosts

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDRAVIK_MAN_PAGES=$(MAN_PAGES)

programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs

bench:
	@$(MAKE) deps PACKAGES="$(BENCH_PACKAGES)"
	@$(MAKE) hosts
	@$(MAKE) programs
	@status=0; $(BUILD)/bin/dravik run --profile quick || status=$$?; \
	if [ -e results/latest.json ]; then \
	  printf 'report: '; \
	  $(BUILD)/bin/dravik report results/latest.json -o results/latest.html || status=$$?; \
	fi; \
	exit $$status

check:
	@$(MAKE) deps PACKAGES="$(CHECK_PACKAGES)"
	@$(MAKE) hosts
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDRAVIK_TESTS=ON -DDRAVIK_MAN_PAGES=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

# dravik into PREFIX/bin, its programs into PREFIX/libexec/dravik, and the
# rest (man pages when scdoc is there, completion, docs, schema) beside;
# DESTDIR is honoured.
install: configure
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix $(PREFIX)

# $(DEB_BUILD)/dravik_<suite version>_<arch>.deb, from a build folder of its
# own configured with Debian's hardening flags (CMake reads neither CPPFLAGS,
# which carries _FORTIFY_SOURCE, nor the environment's others after the first
# configure, so they are given each time); DRAVIK_MAINTAINER=... names the
# package's maintainer, DRAVIK_HOMEPAGE=... its homepage.
DEB_BUILD ?= build-deb
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
deb:
	@$(MAKE) deps PACKAGES="$(DEB_PACKAGES)"
	cmake -S . -B $(DEB_BUILD) -DCMAKE_BUILD_TYPE=Release -DDRAVIK_MAN_PAGES=ON \
	  "-DCMAKE_CXX_FLAGS=$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)" \
	  "-DCMAKE_EXE_LINKER_FLAGS=$$($(DEB_FLAGS) LDFLAGS)" \
	  "-DCMAKE_SHARED_LINKER_FLAGS=$$($(DEB_FLAGS) LDFLAGS)" \
	  $(if $(DRAVIK_MAINTAINER),"-DDRAVIK_MAINTAINER=$(DRAVIK_MAINTAINER)") \
	  $(if $(DRAVIK_HOMEPAGE),"-DDRAVIK_HOMEPAGE=$(DRAVIK_HOMEPAGE)")
	cmake --build $(DEB_BUILD) -j $(JOBS)
	cd $(DEB_BUILD) && cpack -G DEB

print-ci-packages:
	@echo $(CI_PACKAGES)

# What building the programs needs, for CI jobs that build them otherwise
# (contrib/ci/gate.sh).
.PHONY: print-bench-packages
print-bench-packages:
	@echo $(BENCH_PACKAGES)

clean:
	rm -rf $(BUILD) $(DEB_BUILD)
