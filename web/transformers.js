// The window's value transformers: how a bound value is shown.
"use strict";

// A site name beside the application's name; the texts for an empty and a missing value.
function orvaSiteTransformer(value, appName) {
  if (value === null || value === undefined) return "<Site Unknown - Please Fill In Your Login Name Below...>";
  if (typeof value !== "string") return value;
  if (value === "") return "<How Can This Be Empty???}";
  return value + " " + (appName || "This App");
}

// A path shown without surrounding blanks; a blank-only text stays as it is.
function orvaValidPathTransformer(value) {
  if (typeof value !== "string") return value;
  const trimmed = value.trim();
  return trimmed === "" ? value : trimmed;
}
