"use client";
// A project's description: Markdown turned into HTML and cleaned before it is shown. Links open outside the
// window through the shell; in-page anchors jump; anything else does nothing.
import { useMemo, type MouseEvent } from "react";
import DOMPurify from "dompurify";
import { marked } from "marked";
import { getHost } from "@/lib/bridge/host";
import { defuseForParsing, keepsLoadedAddress, linkAction } from "./rules";

const PURIFY = {
  ADD_ATTR: ["target", "rel"],
  FORBID_TAGS: ["style", "form", "input", "button", "textarea", "select", "option"],
  FORBID_ATTR: ["style"],
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|#)/i,
};

// One sanitiser of the page's own, so its address rule holds for descriptions only.
let purifier: typeof DOMPurify | null = null;

function descriptionPurifier(): typeof DOMPurify {
  if (!purifier) {
    purifier = DOMPurify(window);
    purifier.addHook("uponSanitizeAttribute", (node, event) => {
      if (!keepsLoadedAddress(node.nodeName, event.attrName, event.attrValue)) event.keepAttr = false;
    });
  }
  return purifier;
}

export function renderMarkdown(markdown: string): string {
  // Without a document (the static build) nothing can be cleaned, so nothing is shown.
  if (!DOMPurify.isSupported) return "";
  const html = marked.parse(markdown, { gfm: true, breaks: false, async: false });
  return descriptionPurifier().sanitize(defuseForParsing(html), PURIFY);
}

export function MarkdownView({ markdown }: { markdown: string }) {
  const html = useMemo(() => renderMarkdown(markdown), [markdown]);

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const link = (e.target as Element).closest?.("a");
    if (!link) return;
    const href = link.getAttribute("href");
    const action = linkAction(href);
    if (action === "jump") return;
    e.preventDefault();
    if (action === "shell" && href) getHost().shell.open(href).catch(() => undefined);
  };

  return (
    <div
      className="markdown-body max-w-none text-sm leading-relaxed [&_a]:text-accent [&_a]:underline [&_h1]:text-xl [&_h1]:font-bold [&_h2]:text-lg [&_h2]:font-semibold [&_img]:inline-block [&_img]:h-auto [&_img]:max-w-full [&_li]:ml-5 [&_ol]:list-decimal [&_p]:my-2 [&_pre]:overflow-x-auto [&_ul]:list-disc"
      onClick={onClick}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
