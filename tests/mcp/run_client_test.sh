#!/usr/bin/env bash
# Runs the MCP client test against the built server: TEXTPEEK_BINARY names it.
# Skipped (77) where node or the pinned SDK (npm ci in tests/mcp) is missing.
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v node >/dev/null; then
  echo "node is not installed: the MCP client test is skipped"
  exit 77
fi
if [ ! -d node_modules/@modelcontextprotocol/sdk ]; then
  echo "tests/mcp/node_modules is missing (run npm ci in tests/mcp): the MCP client test is skipped"
  exit 77
fi
exec node --test client.test.mjs
