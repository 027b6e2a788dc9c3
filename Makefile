# The two commands of the README's quick start, and the one step that
# installs what they need.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

# Debian packages each target needs.
BENCH_PACKAGES := cmake make g++ libcli11-dev nlohmann-json3-dev libboost-dev gnuplot-nox \
                  libsqlite3-dev libsqlitecpp-dev
CHECK_PACKAGES := $(BENCH_PACKAGES) libgtest-dev python3 python3-jsonschema
CI_PACKAGES := $(CHECK_PACKAGES) clang clang-format chromium

.PHONY: all bench check deps configure programs clean print-ci-packages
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

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

programs: configure
	cmake --build $(BUILD) -j $(JOBS) --target programs

bench:
	@$(MAKE) deps PACKAGES="$(BENCH_PACKAGES)"
	@$(MAKE) programs
	@status=0; $(BUILD)/bin/dravik run --profile quick || status=$$?; \
	if [ -e results/latest.json ]; then \
	  printf 'report: '; \
	  $(BUILD)/bin/dravik report results/latest.json -o results/latest.html || status=$$?; \
	fi; \
	exit $$status

check:
	@$(MAKE) deps PACKAGES="$(CHECK_PACKAGES)"
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DDRAVIK_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)
	ctest --test-dir $(BUILD) --output-on-failure --no-tests=error -j $(JOBS)

print-ci-packages:
	@echo $(CI_PACKAGES)

clean:
	rm -rf $(BUILD)
