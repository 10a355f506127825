# Sourced by the install scripts. `apt_install_guarded PACKAGE...` asks apt what installing the
# packages would do (apt-get -s) and stops, naming the packages, when it would remove or downgrade
# anything the machine has; only then does it install, with --no-remove as a second lock.
# A package already installed is left as it is (--no-upgrade); upgrades that apt needs to install
# another package (a -dev package pins its library's exact version, which may be a newer update of
# the same release) are listed and allowed.

apt_install_guarded() {
  local plan
  if ! plan=$(LC_ALL=C apt-get -s install -y --no-install-recommends --no-upgrade "$@" 2>&1); then
    printf '%s\n' "$plan" >&2
    echo "install: apt cannot install: $*" >&2
    return 1
  fi
  local removed downgraded upgraded
  removed=$(printf '%s\n' "$plan" | awk '$1 == "Remv" {print $2}')
  # "Inst NAME [INSTALLED] (CANDIDATE ...)": an installed package apt would change.
  downgraded=""
  upgraded=""
  while read -r name old new; do
    [ -n "$name" ] || continue
    if dpkg --compare-versions "$new" lt "$old"; then
      downgraded+="$name ($old -> $new)"$'\n'
    else
      upgraded+="$name ($old -> $new)"$'\n'
    fi
  done < <(printf '%s\n' "$plan" |
    sed -n 's/^Inst \([^ ]*\) \[\([^]]*\)\] (\([^ ]*\) .*/\1 \2 \3/p')
  if [ -n "$removed" ] || [ -n "$downgraded" ]; then
    {
      echo "install: stopped; installing these packages would change what this machine has:"
      [ -z "$removed" ] || printf '  would remove: %s\n' $removed
      [ -z "$downgraded" ] || printf '%s' "$downgraded" | sed 's/^/  would downgrade: /'
      echo "install: nothing was installed. Packages asked for: $*"
    } >&2
    return 1
  fi
  if [ -n "$upgraded" ]; then
    echo "install: apt updates these installed packages to the release's newer version:"
    printf '%s' "$upgraded" | sed 's/^/  /'
  fi
  $SUDO apt-get install -y --no-install-recommends --no-upgrade --no-remove "$@"
}
