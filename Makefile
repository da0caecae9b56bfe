# The two set-up commands of the README. Both install what the build needs when it is
# missing, so they work on a fresh Debian machine as root.
BUILD ?= build
PACKAGES = g++ cmake make zlib1g-dev libgtest-dev libbenchmark-dev pkg-config nlohmann-json3-dev

.PHONY: all deps build test demo clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'install ok installed' || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $$missing; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $$(nproc)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $$(nproc)

demo: build
	sh demo/run.sh $(BUILD)/kestrax

clean:
	rm -rf $(BUILD)
