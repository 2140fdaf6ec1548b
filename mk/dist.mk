# Packages for users, from the windows build:
#   make dist        build/dist/TovikMon-<version>.msi and TovikMon-<version>-portable.zip
#   make test-dist   installs, starts, upgrades and removes the package under wine (part of `make test`)
# The upgrade test needs a newer package: the same source built once more, in build/windows-next, with the
# next patch version (TOVIK_VERSION_OVERRIDE). The kept version is never changed for it.
DIST_DIR := build/dist
DIST_NEXT_BUILD := build/windows-next
DIST_NEXT_DIR := build/dist-next

.PHONY: dist dist-next test-dist

dist: windows
	package/make-dist.sh build/windows $(DIST_DIR)

dist-next: windows
	@set -e; next=$$(awk -F. '{ printf "%d.%d.%d", $$1, $$2, $$3 + 1 }' build/windows/product-version.txt); \
	cmake --preset windows -B $(DIST_NEXT_BUILD) -DTOVIK_VERSION_OVERRIDE=$$next >/dev/null; \
	cmake --build $(DIST_NEXT_BUILD) -j $(JOBS) --target dist_payload; \
	package/make-dist.sh $(DIST_NEXT_BUILD) $(DIST_NEXT_DIR) --msi-only

test-dist: dist dist-next
	tests/e2e/run-dist.sh

TEST_EXTRA += test-dist
