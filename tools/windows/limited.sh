# Sourced by the Windows scripts. limited SECONDS COMMAND...: runs the command
# with a time limit, its own or what is left of the run's budget ($deadline,
# in $SECONDS), so that a hung step fails the run instead of stalling it.
limited() {
  local seconds=$1 left=$((deadline - SECONDS))
  shift
  if [ "$left" -le 0 ]; then
    echo "time budget of the run used up" >&2
    return 124
  fi
  [ "$seconds" -le "$left" ] || seconds=$left
  timeout --kill-after=15 "$seconds" "$@"
}
